#pragma once
// The hidden hex view: holds one file's bytes in memory and gives a range of them as
// hexadecimal text. It is never shown; the programs use it only to take byte windows.

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

// The view's range error: a selection offset outside the loaded data.
class EMPHException : public Exception {
    using Exception::Exception;
};

class TMPHexEditorEx : public TComponent {
public:
    explicit TMPHexEditorEx(TComponent* owner = nullptr) : TComponent(owner) {}

    // Copies the whole file into the view, replacing what it held, and clears the
    // selection. EFOpenError "Cannot open file <path>" when the path is missing, is not a
    // regular file, or cannot be opened or read; the view is then empty.
    void LoadFromFile(const std::string& FileName);
    // Copies count bytes into the view, replacing what it held, and clears the selection.
    void LoadFromBuffer(const unsigned char* Data, std::size_t Count);

    std::int64_t DataSize() const { return static_cast<std::int64_t>(size_); }

    // 0 <= a < DataSize; a new selection begins there (its end is cleared to -1).
    void SetSelStart(std::int64_t a);
    // -1 <= b < DataSize; -1 selects nothing. After start a and end b the selection is the
    // bytes from the lower of the two to the higher, both included.
    void SetSelEnd(std::int64_t b);
    std::int64_t SelStart() const { return selStart_; }
    std::int64_t SelEnd() const { return selEnd_; }

    // Two upper-case hexadecimal digits per selected byte, lowest offset first, high digit
    // first, no separators; empty when nothing is selected.
    std::string SelectionAsHex() const;

private:
    // The buffer is kept between loads (only grown), so checking file after file allocates
    // once; size_ says how much of it holds the current file.
    std::vector<unsigned char> data_;
    static constexpr std::size_t MinimumBuffer = 64 * 1024;
    std::size_t size_ = 0;
    std::int64_t selStart_ = 0;
    std::int64_t selEnd_ = -1;
};
