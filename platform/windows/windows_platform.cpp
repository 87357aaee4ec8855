#include "windows_platform.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "ansi_command_line.h"
#include "windows_replace.h"

#include "split_arguments.h"

namespace {

// Every handle lets other processes read, write, rename and delete the
// file meanwhile: the new movie can only take the old one's name when
// every handle of the old one shares delete, a waiting conversion's too.
// What the path names is checked before anything is written instead.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle that keeps the path naming the file while it is rewritten in
// place: it grants no delete sharing, so nobody can rename or delete the
// file, or put another in its place, until it is closed.
constexpr DWORD kPinningSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// How often a lock held by another process is asked for again.
constexpr DWORD kLockRetryMilliseconds = 50;

HANDLE OpenRaw(const char* path, DWORD access, DWORD sharing, DWORD disposition) {
    return CreateFileA(path, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An open file handle, closed when the object goes away unless Close() was
// called first.
class WindowsFile final : public PlatformFile {
public:
    explicit WindowsFile(HANDLE handle, HANDLE pin = INVALID_HANDLE_VALUE)
        : handle_(handle), pin_(pin) {}
    WindowsFile(const WindowsFile&) = delete;
    WindowsFile& operator=(const WindowsFile&) = delete;
    WindowsFile(WindowsFile&&) = delete;
    WindowsFile& operator=(WindowsFile&&) = delete;

    ~WindowsFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        if (pin_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pin_);
        }
    }

    // The Windows programs keep the last-write time only: a conversion
    // dates the movie anew, a restore puts its old time back.
    std::optional<FileStatus> QueryStatus(std::string& /*cause*/) override {
        // A size whose low part is 0xFFFFFFFF is told from a failure only by
        // the last error, so clear it first.
        DWORD high = 0;
        SetLastError(NO_ERROR);
        const DWORD low = GetFileSize(handle_, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
            return std::nullopt;
        }
        FileStatus status{(std::uint64_t{high} << 32U) | low, std::nullopt};
        FILETIME lastWrite{};
        if (GetFileTime(handle_, nullptr, nullptr, &lastWrite) != FALSE) {
            const std::uint64_t ticks =
                (std::uint64_t{lastWrite.dwHighDateTime} << 32U) | lastWrite.dwLowDateTime;
            const FileTime modified{
                static_cast<std::int64_t>(ticks / kTicksPerSecond),
                static_cast<std::int64_t>(ticks % kTicksPerSecond * kNanosecondsPerTick)};
            status.times = FileTimes{modified, modified};
        }
        return status;
    }

    void SetTimesAtClose(const FileTimes& times) override { keptTime_ = times.modified; }

    LockResult Lock(LockKind kind, std::chrono::milliseconds bound,
                    ConversionEvents& /*events*/) override {
        const DWORD flags =
            LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            OVERLAPPED at = ConversionLockPosition();
            if (LockFileEx(handle_, flags, 0, 1, 0, &at) != FALSE) {
                return {LockOutcome::Locked, {}};  // given back when the handle closes
            }
            const DWORD error = GetLastError();
            if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
                return {LockOutcome::Unsupported, {}};
            }
            if (error != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline) {
                return {LockOutcome::Failed, {}};
            }
            Sleep(kLockRetryMilliseconds);
        }
    }

    // False only when the path names another file: one that the conversion
    // waited for has put there. A path that names nothing any more is left
    // to the checks before the write, which then refuse it.
    bool IsNamedBy(const char* path) override {
        const std::optional<WindowsFileIdentity> named = IdentityAtPath(path);
        const std::optional<WindowsFileIdentity> open = IdentityOfHandle(handle_);
        return !named || !open || *named == *open;
    }

    ReadResult Read(std::uint8_t* buffer, std::size_t count) override {
        DWORD delivered = 0;
        if (count > kLargestRequest ||
            ReadFile(handle_, buffer, static_cast<DWORD>(count), &delivered, nullptr) == FALSE) {
            return {0, true, {}};
        }
        return {delivered, false, {}};
    }

    // The movie's parts, the trailer included (which the Windows programs
    // never keep, so it is empty), then the times it is given (none: the
    // Windows programs date a converted movie anew).
    WriteResult Replace(const char* path, const MovieToWrite& movie) override {
        const WindowsReplaceResult result = WindowsReplaceFile({path, &handle_, movie.parts});
        switch (result.outcome) {
            case WindowsReplaceOutcome::Replaced:
                return {WriteOutcome::Written, {}};
            case WindowsReplaceOutcome::Refused:
                return {WriteOutcome::Refused, {}};
            case WindowsReplaceOutcome::RewriteInPlace:
                break;
        }
        return {WriteOutcome::RewriteInPlace, {}};
    }

    // The path is first pinned to this file by a handle without delete
    // sharing, which the rewrite keeps until it is closed; the file is then
    // created anew there.
    RewriteOpening OpenToRewrite(const char* path) override {
        HANDLE pin = OpenRaw(path, GENERIC_READ, kPinningSharing, OPEN_EXISTING);
        if (pin == INVALID_HANDLE_VALUE) {
            return {};
        }
        const std::optional<WindowsFileIdentity> pinned = IdentityOfHandle(pin);
        const std::optional<WindowsFileIdentity> open = IdentityOfHandle(handle_);
        if (!pinned || !open || *pinned != *open) {
            CloseHandle(pin);
            return {};
        }
        HANDLE handle = OpenRaw(path, GENERIC_READ | GENERIC_WRITE, kSharing, CREATE_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) {
            CloseHandle(pin);
            return {};
        }
        return {std::make_unique<WindowsFile>(handle, pin), {}};
    }

    // Back to the start, and the file cut there, as when it was created anew.
    FileResult StartOver() override {
        return {SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                    SetEndOfFile(handle_) != FALSE,
                {}};
    }

    // One request; a write that crosses a size limit can report success
    // with a short count, so the count is what is judged.
    FileResult Write(std::span<const std::uint8_t> data) override {
        DWORD written = 0;
        return {data.size() <= kLargestRequest &&
                    WriteFile(handle_, data.data(), static_cast<DWORD>(data.size()), &written,
                              nullptr) != FALSE &&
                    written == data.size(),
                {}};
    }

    CloseResult Close() override {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        // Set after the last write: a time set explicitly is not replaced by
        // the system when the handle closes.
        const bool timeKept = !keptTime_ || SetLastWriteTime(handle, *keptTime_);
        const bool closed = CloseHandle(handle) != FALSE;
        if (pin_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pin_);  // only after the file is whole
            pin_ = INVALID_HANDLE_VALUE;
        }
        return {{closed, {}}, timeKept};
    }

private:
    // ReadFile and WriteFile take a 32-bit count.
    static constexpr std::size_t kLargestRequest = std::numeric_limits<DWORD>::max();
    // File times count 100-nanosecond ticks.
    static constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    static constexpr std::uint64_t kNanosecondsPerTick = 100;

    static bool SetLastWriteTime(HANDLE handle, const FileTime& time) {
        const std::uint64_t ticks =
            static_cast<std::uint64_t>(time.seconds) * kTicksPerSecond +
            static_cast<std::uint64_t>(time.nanoseconds) / kNanosecondsPerTick;
        FILETIME lastWrite{};
        lastWrite.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFU);
        lastWrite.dwHighDateTime = static_cast<DWORD>(ticks >> 32U);
        return SetFileTime(handle, nullptr, nullptr, &lastWrite) != FALSE;
    }

    HANDLE handle_;
    HANDLE pin_;  // while the file is rewritten in place
    std::optional<FileTime> keptTime_;
};

const char* NextAnsiCharacter(const char* position) {
    return CharNextA(position);
}

// The existence test: a directory search finds an entry that is no
// directory.
bool NamesAFile(const char* path) {
    WIN32_FIND_DATAA entry{};
    HANDLE search = FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

FileOpening WindowsPlatform::OpenForReading(const char* path) {
    if (!NamesAFile(path)) {
        return {nullptr, Existence::Missing, {}};
    }
    HANDLE handle = OpenRaw(path, GENERIC_READ, kSharing, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, Existence::File, {}};
    }
    return {std::make_unique<WindowsFile>(handle), Existence::File, {}};
}

void WindowsPlatform::ShowMessage(const char* caption, const char* text, MessageIcon icon) {
    // MB_OK | MB_ICONWARNING (0x30) or MB_OK | MB_ICONINFORMATION (0x40).
    const auto iconFlag = icon == MessageIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
    MessageBoxA(nullptr, text, caption, static_cast<UINT>(MB_OK | iconFlag));
}

void RunWindowsProgram(const ProgramDefinition& program) {
    const std::string line = AnsiCommandLine();
    const SplitCommandLine commandLine = SplitArguments(line.c_str(), NextAnsiCharacter);
    WindowsPlatform platform;
    RunProgram(commandLine.arguments, program, platform);
    ExitProcess(0);
}
