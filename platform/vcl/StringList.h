#pragma once
// TStringList: a list of text lines, loaded from a text file or added one by one.

#include "platform/vcl/Classes.h"

#include <string>
#include <string_view>
#include <vector>

class TStringList : public TObject {
public:
    // Reads the whole file (Windows-form path) and replaces the list with its lines. Raises
    // EFOpenError ("Cannot open file "<path>". <reason>") when it cannot be opened, a folder
    // or device included, and EReadError ("Cannot read file ...") when a read fails; the list
    // is then unchanged.
    void LoadFromFile(const std::string& fileName);
    // Replaces the list with the lines of text: a line ends at CR, LF or CR LF, and the text
    // ends at its first NUL byte. A break at the very end adds no empty line.
    void SetText(std::string_view text);

    int Count() const { return static_cast<int>(lines_.size()); }
    // Line index; raises EStringListError "List index out of bounds (<index>)" for a line
    // that does not exist.
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    // Appends a line; returns its index.
    int Add(std::string line);
    void Clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
};
