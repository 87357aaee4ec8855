#include "windows_replace.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

namespace {

// How many random names are tried before giving up: a clash is already
// unlikely once.
constexpr int kNameTries = 100;

// What the new file is given of the old one's attributes when it is
// created. Hidden and system files are rewritten in place, read-only ones
// refused; the others are the system's to keep or set (ReplaceFileA copies
// them on Windows).
constexpr DWORD kAttributesGiven = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Under Wine, whose ntdll tells its version; Windows' does not.
bool RunsUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The lock's offset (see ConversionLockPosition).
constexpr std::uint64_t kLockOffset = 0xFFFFFFFE00000000ULL;

// A handle closed when the object goes away, unless Close() was called.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&&) = delete;
    Handle& operator=(Handle&&) = delete;

    [[nodiscard]] HANDLE Get() const { return handle_; }
    // Hands the handle over to the caller.
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    [[nodiscard]] bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    // False when the system reports that data written may not have reached
    // the file.
    bool Close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_;
};

// Random bits from what differs between runs and between calls; the names
// are created with CREATE_NEW, so a clash costs another try, never a file.
class NameBits {
public:
    NameBits() {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        state_ = static_cast<std::uint64_t>(counter.QuadPart) ^
                 (std::uint64_t{GetCurrentProcessId()} << 32U) ^ GetTickCount64();
    }

    // splitmix64.
    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t mixed = state_;
        mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
        return mixed ^ (mixed >> 31U);
    }

private:
    std::uint64_t state_ = 0;
};

// ".brelko-XXXXXXXX.tmp", with eight random letters or digits.
std::string TemporaryName(NameBits& bits) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kRandomCharacters = 8;
    std::string name = ".brelko-";
    std::uint64_t random = bits.Next();
    for (int index = 0; index < kRandomCharacters; ++index) {
        name += kAlphabet[random % kAlphabet.size()];
        random /= kAlphabet.size();
    }
    return name + ".tmp";
}

// The full path of the open file itself, in the form a user would give it
// (C:\folder\m.swf, \\server\share\m.swf); nothing when the system cannot
// tell. For a path through a symbolic link, that is the path of its target,
// so that the link stays a link: given the link's own full name (what
// GetFullPathNameA makes of the path), the new file would take the link's
// place, and under Wine the target was deleted.
std::optional<std::string> FinalPath(HANDLE file) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);  // the room needed, with the terminating null
    }
    constexpr std::string_view kLocal = R"(\\?\)";
    constexpr std::string_view kNetwork = R"(\\?\UNC\)";
    if (path.starts_with(kNetwork)) {
        return R"(\\)" + path.substr(kNetwork.size());
    }
    if (path.starts_with(kLocal)) {
        return path.substr(kLocal.size());
    }
    return path;
}

// Whether a failure of the new file's writes or creation means no room
// for it, where the old file can still be rewritten in place.
bool IsDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Whether ReplaceFileA's refusal leaves the old file as it was, to be
// rewritten in place: a handle of another program that does not share
// delete, a file that may be written but not deleted, a file system that
// does not replace files.
bool RewriteMayStillWork(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

// Puts the new file in the old one's place, step by step; a step that
// fails ends the run with its outcome, and the new file goes again.
class Replacer {
public:
    Replacer(const WindowsReplacement& replacement, const BY_HANDLE_FILE_INFORMATION& old,
             std::string fullPath, std::string folder)
        : replacement_(replacement),
          old_(old),
          fullPath_(std::move(fullPath)),
          folder_(std::move(folder)) {}
    ~Replacer() {
        file_.Close();
        if (!temporaryPath_.empty() && !replaced_) {
            DeleteFileA(temporaryPath_.c_str());
        }
    }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;
    Replacer(Replacer&&) = delete;
    Replacer& operator=(Replacer&&) = delete;

    WindowsReplaceResult Run() {
        constexpr std::array kSteps{&Replacer::CheckRoom,     &Replacer::Create,
                                    &Replacer::WriteParts,    &Replacer::CloseFile,
                                    &Replacer::CheckIdentity, &Replacer::TakeName};
        Step ended;
        if (std::any_of(kSteps.begin(), kSteps.end(), [this, &ended](const auto step) {
                ended = (this->*step)();
                return ended.has_value();
            })) {
            return *ended;
        }
        return {WindowsReplaceOutcome::Replaced, 0};
    }

private:
    using Step = std::optional<WindowsReplaceResult>;

    static Step Refuse(DWORD error) {
        return WindowsReplaceResult{WindowsReplaceOutcome::Refused, error};
    }
    static Step InPlace() { return WindowsReplaceResult{WindowsReplaceOutcome::RewriteInPlace, 0}; }

    [[nodiscard]] std::uint64_t NewSize() const {
        return std::accumulate(replacement_.parts.begin(), replacement_.parts.end(),
                               std::uint64_t{0},
                               [](std::uint64_t size, std::span<const std::uint8_t> part) {
                                   return size + part.size();
                               });
    }

    // No room for a second copy beside the movie: rewritten in place, the
    // old copy's room is used again. Where the free space cannot be told,
    // the writes find out.
    Step CheckRoom() {
        ULARGE_INTEGER available{};
        if (GetDiskFreeSpaceExA(folder_.c_str(), &available, nullptr, nullptr) != FALSE &&
            available.QuadPart < NewSize()) {
            return InPlace();
        }
        return std::nullopt;
    }

    // Any failure to create a file in the folder (one that may not be
    // written, a read-only medium, a path too long for the new name) leaves
    // the rewrite in place, as it was before files were replaced.
    Step Create() {
        NameBits bits;
        const DWORD attributes = old_.dwFileAttributes & kAttributesGiven;
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string path = folder_ + TemporaryName(bits);
            file_.Reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW,
                                    attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_.Open()) {
                temporaryPath_ = path;
                return std::nullopt;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                return InPlace();
            }
        }
        return Refuse(ERROR_FILE_EXISTS);
    }

    // Each part with as many requests as it takes: a write that crosses a
    // size limit can report success with a short count, and the next one
    // then tells why.
    Step WriteParts() {
        constexpr std::size_t kLargestRequest = std::numeric_limits<DWORD>::max();
        for (const std::span<const std::uint8_t> part : replacement_.parts) {
            std::size_t written = 0;
            while (written < part.size()) {
                const std::size_t request = std::min(part.size() - written, kLargestRequest);
                DWORD count = 0;
                if (WriteFile(file_.Get(), part.data() + written, static_cast<DWORD>(request),
                              &count, nullptr) == FALSE) {
                    const DWORD error = GetLastError();
                    return IsDiskFull(error) ? InPlace() : Refuse(error);
                }
                if (count == 0) {
                    return Refuse(ERROR_WRITE_FAULT);
                }
                written += count;
            }
        }
        return std::nullopt;
    }

    // Checked before the replacement: a network file system may report a
    // failed write only at the close.
    Step CloseFile() { return file_.Close() ? Step{} : Refuse(GetLastError()); }

    // Only over the very file that was read: since every handle shares
    // delete, another program may have renamed, deleted or replaced it. The
    // path as given and the full path of the file must both still lead to
    // it.
    Step CheckIdentity() {
        const WindowsFileIdentity read{old_.dwVolumeSerialNumber, old_.nFileIndexHigh,
                                       old_.nFileIndexLow};
        for (const char* path : {replacement_.path, fullPath_.c_str()}) {
            const std::optional<WindowsFileIdentity> atPath = IdentityAtPath(path);
            if (!atPath || *atPath != read) {
                return Refuse(0);
            }
        }
        return std::nullopt;
    }

    Step TakeName() {
        if (RunsUnderWine()) {
            return TakeNameUnderWine();
        }
        if (ReplaceFileA(fullPath_.c_str(), temporaryPath_.c_str(), nullptr, 0, nullptr, nullptr) !=
            FALSE) {
            replaced_ = true;
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            return TakeFreedName(error);
        }
        return RewriteMayStillWork(error) ? InPlace() : Refuse(error);
    }

    // Without a backup name, this refusal means that the old file is gone
    // and the new one still has its own name: it takes the freed name, or,
    // where even that fails, stays where it is, the only copy of the movie
    // on the disk.
    Step TakeFreedName(DWORD error) {
        if (GetFileAttributesA(fullPath_.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return Refuse(error);  // the old file is still there after all
        }
        replaced_ = true;  // kept, whatever comes
        if (MoveFileA(temporaryPath_.c_str(), fullPath_.c_str()) == FALSE) {
            return Refuse(GetLastError());
        }
        return std::nullopt;
    }

    // One rename in Wine's server, which it refuses while the old file is
    // open anywhere: ours is closed first, and with it the lock.
    Step TakeNameUnderWine() {
        CloseHandle(*replacement_.oldFile);
        *replacement_.oldFile = INVALID_HANDLE_VALUE;
        if (MoveFileExA(temporaryPath_.c_str(), fullPath_.c_str(), MOVEFILE_REPLACE_EXISTING) !=
            FALSE) {
            replaced_ = true;
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        return TakeBackOldFile() ? InPlace() : Refuse(error);
    }

    // The old file opened and locked anew, to be rewritten in place: only
    // when the path still leads to it, unwritten since it was read, and no
    // other conversion holds it.
    bool TakeBackOldFile() {
        Handle again(CreateFileA(replacement_.path, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION now{};
        if (!again.Open() || GetFileInformationByHandle(again.Get(), &now) == FALSE ||
            now.dwVolumeSerialNumber != old_.dwVolumeSerialNumber ||
            now.nFileIndexHigh != old_.nFileIndexHigh || now.nFileIndexLow != old_.nFileIndexLow ||
            CompareFileTime(&now.ftLastWriteTime, &old_.ftLastWriteTime) != 0) {
            return false;
        }
        OVERLAPPED at = ConversionLockPosition();
        if (LockFileEx(again.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &at) == FALSE) {
            return false;
        }
        *replacement_.oldFile = again.Release();
        return true;
    }

    const WindowsReplacement& replacement_;
    const BY_HANDLE_FILE_INFORMATION& old_;
    std::string fullPath_;
    std::string folder_;
    Handle file_;
    std::string temporaryPath_;  // once the new file is created
    bool replaced_ = false;
};

}  // namespace

OVERLAPPED ConversionLockPosition() {
    OVERLAPPED at{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    at.Offset = static_cast<DWORD>(kLockOffset & 0xFFFFFFFFU);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    at.OffsetHigh = static_cast<DWORD>(kLockOffset >> 32U);
    return at;
}

std::optional<WindowsFileIdentity> IdentityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == FALSE) {
        return std::nullopt;
    }
    return WindowsFileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                               information.nFileIndexLow};
}

std::optional<WindowsFileIdentity> IdentityAtPath(const char* path) {
    // Opened for its attributes only, sharing everything: it keeps nobody
    // from the file.
    const Handle file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Open()) {
        return std::nullopt;
    }
    return IdentityOfHandle(file.Get());
}

WindowsReplaceResult WindowsReplaceFile(const WindowsReplacement& replacement) {
    BY_HANDLE_FILE_INFORMATION old{};
    if (GetFileInformationByHandle(*replacement.oldFile, &old) == FALSE) {
        return {WindowsReplaceOutcome::Refused, GetLastError()};
    }
    if ((old.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return {WindowsReplaceOutcome::Refused, ERROR_ACCESS_DENIED};
    }
    if (old.nNumberOfLinks > 1 ||
        (old.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
        return {WindowsReplaceOutcome::RewriteInPlace, 0};
    }
    std::optional<std::string> fullPath = FinalPath(*replacement.oldFile);
    const std::size_t separator = fullPath ? fullPath->find_last_of("\\/") : std::string::npos;
    if (separator == std::string::npos) {
        return {WindowsReplaceOutcome::RewriteInPlace, 0};
    }
    // With its separator: the root of a drive is "C:\\", not "C:".
    std::string folder = fullPath->substr(0, separator + 1);
    Replacer replacer(replacement, old, std::move(*fullPath), std::move(folder));
    return replacer.Run();
}
