#pragma once

#include <cstdint>
#include <string>

namespace os {

// The calling thread's last error in Windows numbers, as every file, volume and folder call of this
// layer leaves it, and the English message table for those numbers. Each thread has its own value;
// any thread may call these.
class LastError {
public:
    // Windows numbers this layer sets.
    static constexpr std::uint32_t kSuccess = 0;
    static constexpr std::uint32_t kInvalidFunction = 1;
    static constexpr std::uint32_t kFileNotFound = 2;
    static constexpr std::uint32_t kPathNotFound = 3;
    static constexpr std::uint32_t kTooManyOpenFiles = 4;
    static constexpr std::uint32_t kAccessDenied = 5;
    static constexpr std::uint32_t kNotEnoughMemory = 8;
    static constexpr std::uint32_t kInvalidDrive = 15;
    static constexpr std::uint32_t kNotSameDevice = 17;
    static constexpr std::uint32_t kWriteProtect = 19;
    static constexpr std::uint32_t kSharingViolation = 32;
    static constexpr std::uint32_t kNotSupported = 50;
    static constexpr std::uint32_t kBadNetPath = 53;
    static constexpr std::uint32_t kDeviceGone = 55;
    static constexpr std::uint32_t kFileExists = 80;
    static constexpr std::uint32_t kInvalidParameter = 87;
    static constexpr std::uint32_t kDiskFull = 112;
    static constexpr std::uint32_t kInvalidName = 123;
    static constexpr std::uint32_t kDirNotEmpty = 145;
    static constexpr std::uint32_t kBusy = 170;
    static constexpr std::uint32_t kAlreadyExists = 183;
    static constexpr std::uint32_t kFilenameTooLong = 206;
    static constexpr std::uint32_t kFileTooLarge = 223;
    static constexpr std::uint32_t kDirectory = 267;
    static constexpr std::uint32_t kIoDevice = 1117;
    static constexpr std::uint32_t kCantResolveFilename = 1921;
    // An errno value with no Windows counterpart is kept as this flag plus the errno value.
    static constexpr std::uint32_t kErrnoFlag = 0x20000000;

    // The calling thread's last error; 0 until a call of this layer sets one.
    static std::uint32_t Get() noexcept;
    static void Set(std::uint32_t code) noexcept;

    // The Windows number for an errno value (ENOENT 2, EACCES 5, EEXIST 80, ENOTEMPTY 145, EXDEV 17,
    // ENOSPC 112, the socket errors as their WSA numbers, ...); 0 for 0; kErrnoFlag + errno for a
    // value without a counterpart.
    static std::uint32_t FromErrno(int error) noexcept;
    // Set(FromErrno(error)).
    static void SetFromErrno(int error) noexcept { Set(FromErrno(error)); }

    // The English message for a number, ending in CR LF as the system's messages do, in *text.
    // False, *text untouched, for a number the table does not hold.
    static bool Message(std::uint32_t code, std::string* text);
};

}  // namespace os
