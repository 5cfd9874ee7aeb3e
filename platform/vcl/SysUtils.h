#pragma once
// Exception classes of the run-time library. Each carries the text that the programs show
// in their error boxes.

#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised by raw file access; ErrorCode is the operating system's error number.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// Raised when an operating-system call fails; ErrorCode is the operating system's error number.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

class EStreamError : public Exception {
    using Exception::Exception;
};
// "Cannot open file %s"
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
// A stream that opened but cannot be read.
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};

class EStringListError : public Exception {
    using Exception::Exception;
};
class EInvalidOperation : public Exception {
    using Exception::Exception;
};
class EConvertError : public Exception {
    using Exception::Exception;
};
// The file-write error of the profile (INI) functions; its text names the file.
class EIniFileException : public Exception {
    using Exception::Exception;
};

// The text of the operating system's error number, as the error boxes show it.
std::string SysErrorMessage(int errorCode);

// Windows-form path helpers: the folder part runs up to and including the last "\" or ":".
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string IntToStr(long long value);
// A whole number as the run time reads one: leading blanks, at most one sign, then decimal
// digits, or a hexadecimal marker ("$", "x", "X", "0x", "0X") and at most eight significant
// hexadecimal digits (a 32-bit pattern taken as two's complement; "-" negates it modulo 2^32),
// running to the end of the text, which is read up to its first NUL. False for anything else
// and for a decimal number outside the signed 32-bit range.
bool TryStrToInt(std::string_view text, int& value);
