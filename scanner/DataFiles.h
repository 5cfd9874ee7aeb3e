#pragma once
// The data files both programs read, the settings file, and the coded texts looked up in the
// data files. All of them lie in the folder of the running program.

#include <array>
#include <string>
#include <string_view>

inline constexpr char DigestDatabase[] = "database.db";     // coded digest texts
inline constexpr char WindowDatabase[] = "tdb.ldb";         // coded byte-window texts
inline constexpr char HeuristicsDatabase[] = "heuristics.db"; // first line: the coded heuristic list
inline constexpr char SettingsFile[] = "qwn.ini";

// The key text of every EncodeText and DecodeText call. It reads as no number, so the coder
// always uses its built-in default shift: the data files are made with that shift, and this
// text must stay a non-number.
inline constexpr char DatabaseKey[] = "quillonsignatures42";

// The program's folder (Windows form, with its separator) followed by name. The current
// folder plays no part.
std::string DataFilePath(std::string_view name);

// One byte window of the third stage: offsets from 0, both ends included.
struct TByteWindow {
    int First;
    int Last;
    constexpr int Length() const { return Last - First + 1; }
};

// Window k (1 to 8) is ByteWindows[k - 1]. They follow each other without a gap from byte 400
// to byte 662: the first has 32 bytes, the others 33.
inline constexpr std::array<TByteWindow, 8> ByteWindows = {{
    {400, 431}, {432, 464}, {465, 497}, {498, 530}, {531, 563}, {564, 596}, {597, 629}, {630, 662},
}};

// Two upper-case hexadecimal digits per byte, high digit first, no separators.
std::string HexText(std::string_view bytes);

// A text coded as the data files hold it (the coder under DatabaseKey), and back.
std::string CodedText(const std::string& plain);
std::string PlainText(const std::string& coded);
