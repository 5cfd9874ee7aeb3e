#pragma once
// TIniFile: a Windows profile (INI) file read and written key by key.
//
// Section and key names match in any ASCII letter case; a value is the text after the first
// "=" with surrounding blanks (spaces, tabs) removed. Lines end at CR LF, LF or CR. Lines
// before the first section, comment lines (first non-blank ";") and lines without "=" are
// never keys. With sections or keys doubled, the first one counts.
//
// A file that begins with a byte-order mark is read in its encoding (UTF-8, or UTF-16 in
// either byte order, its text seen as the programs' 8-bit text) and written back in it; any
// other file is 8-bit text, and so is a new one.
//
// Every read reads the file afresh; every write replaces the whole file at once (new content
// in a temporary file of the same folder, flushed, renamed over the old one), so the file is
// never seen half-written and a refused write leaves it exactly as it was. A write changes
// only its key's line from the "=" on, which then holds the bare value: all other characters
// of the file stay as they are. A new key goes at the end of its section, after its last non-blank
// line; a new section goes at the end of the file. New lines take the file's own line break
// (CR LF for a new file).

#include "platform/vcl/Classes.h"

#include <string>

class TIniFile : public TObject {
public:
    // The path is Windows-form. Making the object touches no file.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    // The value, or def when the file, section or key is missing or cannot be read.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const;
    // The value read as a whole number: decimal, or hexadecimal after "$", "0x" or "0X", with
    // an optional sign; def for an empty value, anything else ("x10" too), or a number outside
    // the signed 32-bit range.
    int ReadInteger(const std::string& section, const std::string& ident, int def) const;
    // ReadInteger with def as 0 or 1; any number other than 0 is true.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

    // Each write raises EIniFileException ("Unable to write to <path>") when the file cannot
    // be replaced: read-only file, read-only or missing folder, unmapped drive. The value is
    // written up to its first CR, LF or NUL, so a value cannot add lines.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    // Writes "1" or "0".
    void WriteBool(const std::string& section, const std::string& ident, bool value);

private:
    std::string fileName_;
};
