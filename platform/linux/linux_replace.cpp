#include "linux_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_signals.h"

namespace {

// The permission bits, set-ID and sticky bits included.
constexpr mode_t kModeBits = 07777;

// How many random names are tried before giving up: a clash is already
// unlikely once.
constexpr int kNameTries = 100;

class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    [[nodiscard]] int Get() const { return descriptor_; }
    [[nodiscard]] bool Open() const { return descriptor_ >= 0; }
    void Reset(int descriptor) {
        Close();
        descriptor_ = descriptor;
    }
    // False when the system reports that written data may be lost.
    bool Close() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        // Never retried on EINTR: on Linux the descriptor is released anyway.
        return descriptor < 0 || ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

int OpenAt(int folder, const char* name, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// ".NAME.XXXXXX", with six random letters or digits, cut to fit a name.
std::string TemporaryName(const std::string& name) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> random{};
    while (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // Only an interruption before any byte came, or a read cut short.
    }
    std::string result(1, '.');
    result.append(name, 0, NAME_MAX - 1 - 1 - random.size());
    result.push_back('.');
    for (const unsigned char byte : random) {
        result += kAlphabet[byte % kAlphabet.size()];
    }
    return result;
}

// The names of a file's extended attributes; empty where the file system
// has none.
std::optional<std::vector<std::string>> AttributeNames(int descriptor) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return std::vector<std::string>{};
            }
            return std::nullopt;
        }
        if (size == 0) {
            return std::vector<std::string>{};
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(descriptor, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {  // ERANGE: one was added meanwhile
            return std::nullopt;
        }
    }
    std::vector<std::string> names;
    for (auto at = list.begin(); at != list.end();) {
        const auto end = std::find(at, list.end(), '\0');
        names.emplace_back(at, end);
        at = end == list.end() ? end : end + 1;
    }
    return names;
}

std::optional<std::vector<char>> AttributeValue(int descriptor, const std::string& name) {
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(descriptor, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(descriptor, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Puts the new file in the old one's place, step by step; a step that
// fails ends the run with its outcome, and whatever the new file got of a
// name goes again.
class Replacer {
public:
    Replacer(const Replacement& replacement, const struct stat& old, int folder,
             std::string finalName)
        : replacement_(replacement), old_(old), folder_(folder), finalName_(std::move(finalName)) {}
    ~Replacer() {
        if (!temporaryName_.empty() && !renamed_) {
            static_cast<void>(::unlinkat(folder_, temporaryName_.c_str(), 0));
        }
    }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;
    Replacer(Replacer&&) = delete;
    Replacer& operator=(Replacer&&) = delete;

    ReplaceResult Run() {
        constexpr std::array kSteps{
            &Replacer::Create,         &Replacer::WriteContents, &Replacer::GiveOwnerAndMode,
            &Replacer::GiveAttributes, &Replacer::GiveMode,      &Replacer::Flush,
            &Replacer::GiveName,       &Replacer::CloseFile,     &Replacer::Rename};
        std::optional<ReplaceOutcome> ended;
        if (std::any_of(kSteps.begin(), kSteps.end(), [this, &ended](const auto step) {
                ended = (this->*step)();
                return ended.has_value();
            })) {
            return {*ended, *ended == ReplaceOutcome::Refused ? error_ : 0};
        }
        held_.reset();  // the old name holds the whole new movie
        if (replacement_.synchronous && ::fsync(folder_) != 0) {
            return {ReplaceOutcome::ReplacedNotDurable, errno};
        }
        return {ReplaceOutcome::Replaced, 0};
    }

private:
    using Step = std::optional<ReplaceOutcome>;

    // Refuses for `error` (an errno value, 0 for none of the system's).
    Step Refuse(int error) {
        error_ = error;
        return ReplaceOutcome::Refused;
    }

    // Failures for which the file is still to be converted, where it lies:
    // no room for a second copy beside it.
    Step WriteFailure(int error) {
        return error == ENOSPC || error == EDQUOT ? ReplaceOutcome::RewriteInPlace : Refuse(error);
    }

    // The same for an owner or attribute that the new file cannot be given:
    // the old file keeps its own when rewritten in place.
    Step AttributeFailure(int error) {
        return error == EPERM || error == ENOTSUP ? ReplaceOutcome::RewriteInPlace : Refuse(error);
    }

    // An unnamed file where the system makes one that can be named later;
    // otherwise a new name, with the interruptions held from now on.
    Step Create() {
        file_.Reset(OpenAt(folder_, ".", O_TMPFILE | O_WRONLY, S_IRUSR | S_IWUSR));
        if (file_.Open()) {
            procPath_ = "/proc/self/fd/" + std::to_string(file_.Get());
            if (::access(procPath_.c_str(), F_OK) == 0) {
                return std::nullopt;
            }
            file_.Close();  // it could never be named
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return WriteFailure(errno);
        }
        procPath_.clear();
        held_.emplace();
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name = TemporaryName(finalName_);
            file_.Reset(OpenAt(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                               S_IRUSR | S_IWUSR));
            if (file_.Open()) {
                temporaryName_ = name;
                return std::nullopt;
            }
            if (errno != EEXIST) {
                return WriteFailure(errno);
            }
        }
        return Refuse(EEXIST);
    }

    Step WriteContents() {
        for (const std::span<const std::uint8_t> part : {replacement_.header, replacement_.body}) {
            std::size_t written = 0;
            while (written < part.size()) {
                const ssize_t result =
                    ::write(file_.Get(), part.data() + written, part.size() - written);
                if (result < 0 && errno == EINTR) {
                    continue;
                }
                if (result <= 0) {
                    return WriteFailure(result < 0 ? errno : ENOSPC);
                }
                written += static_cast<std::size_t>(result);
            }
        }
        return std::nullopt;
    }

    // The owner first: a change of owner clears the set-ID bits.
    Step GiveOwnerAndMode() {
        struct stat now {};
        if (::fstat(file_.Get(), &now) != 0) {
            return Refuse(errno);
        }
        if ((now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) &&
            ::fchown(file_.Get(), old_.st_uid, old_.st_gid) != 0) {
            return AttributeFailure(errno);
        }
        if (::fchmod(file_.Get(), old_.st_mode & kModeBits) != 0) {
            return AttributeFailure(errno);
        }
        return std::nullopt;
    }

    // Exactly the old file's extended attributes, its ACLs included: one
    // that the folder's default ACL gave the new file goes again.
    Step GiveAttributes() {
        const std::optional<std::vector<std::string>> oldNames =
            AttributeNames(replacement_.oldDescriptor);
        if (!oldNames) {
            return Refuse(errno);
        }
        for (const std::string& name : *oldNames) {
            const std::optional<std::vector<char>> value =
                AttributeValue(replacement_.oldDescriptor, name);
            if (!value) {
                return Refuse(errno);
            }
            if (::fsetxattr(file_.Get(), name.c_str(), value->data(), value->size(), 0) != 0) {
                return AttributeFailure(errno);
            }
        }
        const std::optional<std::vector<std::string>> newNames = AttributeNames(file_.Get());
        if (!newNames) {
            return Refuse(errno);
        }
        for (const std::string& name : *newNames) {
            if (std::find(oldNames->begin(), oldNames->end(), name) == oldNames->end() &&
                ::fremovexattr(file_.Get(), name.c_str()) != 0) {
                return AttributeFailure(errno);
            }
        }
        return std::nullopt;
    }

    // An ACL set or removed may have changed the mode, and a set-group-ID
    // bit that the user may not give is dropped without a word: what the
    // new file cannot have, the old one keeps in place.
    Step GiveMode() {
        struct stat now {};
        if (::fstat(file_.Get(), &now) != 0) {
            return Refuse(errno);
        }
        const mode_t wanted = old_.st_mode & kModeBits;
        if ((now.st_mode & kModeBits) == wanted) {
            return std::nullopt;
        }
        if (::fchmod(file_.Get(), wanted) != 0 || ::fstat(file_.Get(), &now) != 0) {
            return AttributeFailure(errno);
        }
        return (now.st_mode & kModeBits) == wanted ? Step{} : ReplaceOutcome::RewriteInPlace;
    }

    Step Flush() {
        if (replacement_.synchronous && ::fdatasync(file_.Get()) != 0) {
            return Refuse(errno);
        }
        return std::nullopt;
    }

    // From here to the rename nothing that can be held ends the process.
    Step GiveName() {
        if (!temporaryName_.empty()) {
            return std::nullopt;  // it has one since its creation
        }
        held_.emplace();
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name = TemporaryName(finalName_);
            if (::linkat(AT_FDCWD, procPath_.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                temporaryName_ = name;
                return std::nullopt;
            }
            if (errno != EEXIST) {
                return WriteFailure(errno);
            }
        }
        return Refuse(EEXIST);
    }

    // Checked before the rename: NFS reports failed writes at the close.
    Step CloseFile() { return file_.Close() ? Step{} : Refuse(errno); }

    // Only over the very file that was read: the path as given and the name
    // in the folder must both still lead to it.
    Step Rename() {
        struct stat atPath {};
        struct stat inFolder {};
        if (::stat(replacement_.path, &atPath) != 0 ||
            ::fstatat(folder_, finalName_.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0) {
            return Refuse(errno);  // nothing has the name any more
        }
        if (!SameFile(atPath, old_) || !SameFile(inFolder, old_)) {
            return Refuse(0);  // another file took the name meanwhile
        }
        if (::renameat(folder_, temporaryName_.c_str(), folder_, finalName_.c_str()) != 0) {
            // Another mount in the way, or a sticky folder that lets only the
            // owner replace the file: it can still be rewritten in place.
            const int error = errno;
            return error == EXDEV || error == EBUSY || error == EPERM || error == EACCES
                       ? ReplaceOutcome::RewriteInPlace
                       : Refuse(error);
        }
        renamed_ = true;
        return std::nullopt;
    }

    const Replacement& replacement_;
    const struct stat& old_;
    int folder_;
    std::string finalName_;
    std::optional<HeldInterruptions> held_;  // released after the name is undone
    Descriptor file_;
    std::string procPath_;       // how an unnamed file is named
    std::string temporaryName_;  // once it has one
    bool renamed_ = false;
    int error_ = 0;  // why it was refused
};

struct FreeDeleter {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    void operator()(char* text) const { std::free(text); }
};

// Whether the file and the folder lie on one mount: a file bind-mounted
// into place cannot be renamed over.
bool OnSameMount(int file, int folder) {
    struct statx ofFile {};
    struct statx ofFolder {};
    if (::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &ofFile) != 0 ||
        ::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &ofFolder) != 0) {
        return false;
    }
    if ((ofFile.stx_mask & ofFolder.stx_mask & STATX_MNT_ID) != 0) {
        return ofFile.stx_mnt_id == ofFolder.stx_mnt_id;
    }
    return ofFile.stx_dev_major == ofFolder.stx_dev_major &&
           ofFile.stx_dev_minor == ofFolder.stx_dev_minor;
}

}  // namespace

ReplaceResult ReplaceFile(const Replacement& replacement) {
    struct stat old {};
    if (::fstat(replacement.oldDescriptor, &old) != 0) {
        return {ReplaceOutcome::Refused, errno};
    }
    if (old.st_nlink > 1) {
        return {ReplaceOutcome::RewriteInPlace, 0};
    }
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(replacement.path, nullptr));
    if (!resolved) {
        return {ReplaceOutcome::RewriteInPlace, 0};
    }
    const std::string target(resolved.get());
    const std::size_t slash = target.rfind('/');
    const std::string folderPath = slash == 0 ? "/" : target.substr(0, slash);
    Descriptor folder(OpenAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.Open() || ::faccessat(folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0 ||
        !OnSameMount(replacement.oldDescriptor, folder.Get())) {
        return {ReplaceOutcome::RewriteInPlace, 0};
    }
    Replacer replacer(replacement, old, folder.Get(), target.substr(slash + 1));
    return replacer.Run();
}
