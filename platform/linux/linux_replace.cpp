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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux_descriptor.h"
#include "linux_signals.h"

namespace {

// The permission bits, set-ID and sticky bits included.
constexpr mode_t kModeBits = 07777;

// How many random names are tried before giving up: a clash is already
// unlikely once.
constexpr int kNameTries = 100;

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

struct FreeDeleter {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    void operator()(char* text) const { std::free(text); }
};

// The steps of a replacement, as the table below names them.
enum class Step {
    Create,          // the new file
    Write,           // its contents
    GiveOwner,       // the old file's owner and group
    ReadAttributes,  // the old file's extended attributes
    GiveAttributes,  // the same on the new file
    GiveMode,        // the old file's mode
    GiveTimes,       // the times asked for
    Flush,           // --sync: the new file on the disk
    GiveName,        // a name beside the old one, for a file made without
    Close,
    CheckName,  // the path and the name in the folder lead to the file read
    Rename,
};

// When the file is rewritten where it lies instead: the step, the error
// that tells it, and why. Beside these, a file with several names, a path
// that does not resolve to a folder and a folder that may not be written
// are sent there before any step (ReplaceFile).
struct RewriteInPlaceCase {
    Step step;
    int error;
};
constexpr std::array kRewriteInPlaceCases{
    // No room for a second copy beside the old one: in place, it fits.
    RewriteInPlaceCase{Step::Create, ENOSPC},
    RewriteInPlaceCase{Step::Create, EDQUOT},
    RewriteInPlaceCase{Step::Write, ENOSPC},
    RewriteInPlaceCase{Step::Write, EDQUOT},
    RewriteInPlaceCase{Step::GiveName, ENOSPC},
    RewriteInPlaceCase{Step::GiveName, EDQUOT},
    // An owner, attribute or mode the new file cannot be given (set-group-ID
    // dropped without a word counts as EPERM): the old file keeps its own.
    RewriteInPlaceCase{Step::GiveOwner, EPERM},
    RewriteInPlaceCase{Step::GiveOwner, ENOTSUP},
    RewriteInPlaceCase{Step::GiveAttributes, EPERM},
    RewriteInPlaceCase{Step::GiveAttributes, ENOTSUP},
    RewriteInPlaceCase{Step::GiveMode, EPERM},
    RewriteInPlaceCase{Step::GiveMode, ENOTSUP},
    // Another mount in the way (a file bind-mounted into place), or a
    // sticky folder that lets only the owner replace the file.
    RewriteInPlaceCase{Step::Rename, EXDEV},
    RewriteInPlaceCase{Step::Rename, EBUSY},
    RewriteInPlaceCase{Step::Rename, EPERM},
    RewriteInPlaceCase{Step::Rename, EACCES},
};

// A failure that is no error of the system's: another file took the name.
constexpr int kNameTaken = -1;

WriteResult RewriteInPlace() {
    return {WriteOutcome::RewriteInPlace, {}};
}

// What the failure of `step` with `error` means for the movie.
WriteResult AfterFailure(Step step, int error) {
    const bool inPlace = std::ranges::any_of(
        kRewriteInPlaceCases,
        [&](const RewriteInPlaceCase& each) { return each.step == step && each.error == error; });
    if (inPlace) {
        return RewriteInPlace();
    }
    return {WriteOutcome::Refused, error > 0 ? std::strerror(error) : std::string()};
}

// The errno of a call that failed, for the steps below: 0 is success.
int ErrorOf(bool succeeded) {
    return succeeded ? 0 : errno;
}

// The new file, from its creation to its rename over the old name; each
// step returns 0 or the error that ended it. Whatever name it got goes
// again unless the rename was made.
class NewFile {
public:
    NewFile(const Replacement& replacement, int folder, std::string finalName)
        : replacement_(replacement), folder_(folder), finalName_(std::move(finalName)) {}
    ~NewFile() {
        if (!temporaryName_.empty() && !renamed_) {
            static_cast<void>(::unlinkat(folder_, temporaryName_.c_str(), 0));
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile(NewFile&&) = delete;
    NewFile& operator=(NewFile&&) = delete;

    // An unnamed file where the system makes one that can be named later;
    // otherwise a new name, with the signals blocked from now on.
    int Create() {
        file_.Reset(OpenAt(folder_, ".", O_TMPFILE | O_WRONLY, S_IRUSR | S_IWUSR));
        if (file_.Open()) {
            procPath_ = "/proc/self/fd/" + std::to_string(file_.Get());
            if (::access(procPath_.c_str(), F_OK) == 0) {
                return 0;
            }
            file_.Close();  // it could never be named
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        procPath_.clear();
        blocked_.emplace();
        return Named([this](const std::string& name) {
            file_.Reset(OpenAt(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                               S_IRUSR | S_IWUSR));
            return file_.Open();
        });
    }

    int Write() {
        const bool whole = std::ranges::all_of(
            replacement_.movie.parts,
            [this](std::span<const std::uint8_t> part) { return WriteAll(file_.Get(), part); });
        return whole ? 0 : errno;
    }

    // Made a no-op by the system where the new file has the owner already.
    // A change of owner clears the set-ID bits, which the mode gives back.
    int GiveOwner() {
        return ErrorOf(::fchown(file_.Get(), replacement_.old.st_uid, replacement_.old.st_gid) ==
                       0);
    }

    // Exactly the old file's extended attributes, its ACLs included: one
    // that the folder's default ACL gave the new file goes again.
    int ReadAttributes() {
        std::optional<std::vector<std::string>> names = AttributeNames(replacement_.oldDescriptor);
        if (!names) {
            return errno;
        }
        for (const std::string& name : *names) {
            std::optional<std::vector<char>> value =
                AttributeValue(replacement_.oldDescriptor, name);
            if (!value) {
                return errno;
            }
            attributes_.emplace_back(name, std::move(*value));
        }
        return 0;
    }

    int GiveAttributes() {
        for (const auto& [name, value] : attributes_) {
            if (::fsetxattr(file_.Get(), name.c_str(), value.data(), value.size(), 0) != 0) {
                return errno;
            }
        }
        const std::optional<std::vector<std::string>> newNames = AttributeNames(file_.Get());
        if (!newNames) {
            return errno;
        }
        for (const std::string& name : *newNames) {
            const bool old = std::ranges::any_of(
                attributes_, [&](const auto& attribute) { return attribute.first == name; });
            if (!old && ::fremovexattr(file_.Get(), name.c_str()) != 0) {
                return errno;
            }
        }
        return 0;
    }

    // Last of the three, since a change of owner or ACL may change the mode.
    // A set-group-ID bit that the user may not give is dropped without a
    // word, so a mode that has one is looked at again.
    int GiveMode() {
        const mode_t wanted = replacement_.old.st_mode & kModeBits;
        if (::fchmod(file_.Get(), wanted) != 0) {
            return errno;
        }
        if ((wanted & S_ISGID) == 0) {
            return 0;
        }
        struct stat now {};
        if (::fstat(file_.Get(), &now) != 0) {
            return errno;
        }
        return (now.st_mode & kModeBits) == wanted ? 0 : EPERM;
    }

    // The times the movie is to keep; the file is the user's own, so only a
    // system that keeps no such times refuses them, and the movie is then
    // written all the same.
    int GiveTimes() {
        if (replacement_.movie.times) {
            timesSet_ = SetTimes(file_.Get(), *replacement_.movie.times);
        }
        return 0;
    }

    [[nodiscard]] bool TimesSet() const { return timesSet_; }

    int Flush() { return ErrorOf(!replacement_.synchronous || ::fdatasync(file_.Get()) == 0); }

    // From here to the rename nothing that can be held ends the process.
    int GiveName() {
        if (!temporaryName_.empty()) {
            return 0;  // it has one since its creation
        }
        blocked_.emplace();
        return Named([this](const std::string& name) {
            return ::linkat(AT_FDCWD, procPath_.c_str(), folder_, name.c_str(),
                            AT_SYMLINK_FOLLOW) == 0;
        });
    }

    // Checked before the rename: NFS reports failed writes at the close.
    int Close() { return ErrorOf(file_.Close()); }

    // Only over the very file that was read: the path as given and the name
    // in the folder must both still lead to it.
    int CheckName() {
        struct stat atPath {};
        struct stat inFolder {};
        if (::stat(replacement_.path, &atPath) != 0 ||
            ::fstatat(folder_, finalName_.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;  // nothing has the name any more
        }
        return SameFile(atPath, replacement_.old) && SameFile(inFolder, replacement_.old)
                   ? 0
                   : kNameTaken;
    }

    int Rename() {
        if (::renameat(folder_, temporaryName_.c_str(), folder_, finalName_.c_str()) != 0) {
            return errno;
        }
        renamed_ = true;
        blocked_.reset();  // the old name holds the whole new movie
        return 0;
    }

private:
    // Gives the file a random name beside the old one with `take`, trying
    // names until one is free.
    template <typename Take>
    int Named(Take take) {
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name = TemporaryName(finalName_);
            if (take(name)) {
                temporaryName_ = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    const Replacement& replacement_;
    int folder_;
    std::string finalName_;
    std::optional<TerminationSignalsBlocked> blocked_;  // released once the name is settled
    Descriptor file_;
    std::string procPath_;       // how an unnamed file is named
    std::string temporaryName_;  // once it has one
    std::vector<std::pair<std::string, std::vector<char>>> attributes_;
    bool renamed_ = false;
    bool timesSet_ = true;
};

// The folder that holds the file itself, and the file's name in it.
struct Placement {
    std::string folder;
    std::string name;
};

std::optional<Placement> PlacementOf(const char* path) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path, nullptr));
    if (!resolved) {
        return std::nullopt;
    }
    const std::string target(resolved.get());
    const std::size_t slash = target.rfind('/');
    return Placement{slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

}  // namespace

WriteResult ReplaceFile(const Replacement& replacement) {
    // Each of a file's names is to show the converted movie.
    if (replacement.old.st_nlink > 1) {
        return RewriteInPlace();
    }
    const std::optional<Placement> placement = PlacementOf(replacement.path);
    if (!placement) {
        return RewriteInPlace();
    }
    const Placement& where = *placement;
    const Descriptor folder(OpenAt(AT_FDCWD, where.folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.Open() || ::faccessat(folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return RewriteInPlace();  // a folder that may not be written
    }
    NewFile file(replacement, folder.Get(), where.name);
    const std::array<std::pair<Step, int (NewFile::*)()>, 12> steps{{
        {Step::Create, &NewFile::Create},
        {Step::Write, &NewFile::Write},
        {Step::GiveOwner, &NewFile::GiveOwner},
        {Step::ReadAttributes, &NewFile::ReadAttributes},
        {Step::GiveAttributes, &NewFile::GiveAttributes},
        {Step::GiveMode, &NewFile::GiveMode},
        {Step::GiveTimes, &NewFile::GiveTimes},
        {Step::Flush, &NewFile::Flush},
        {Step::GiveName, &NewFile::GiveName},
        {Step::Close, &NewFile::Close},
        {Step::CheckName, &NewFile::CheckName},
        {Step::Rename, &NewFile::Rename},
    }};
    for (const auto& [step, take] : steps) {
        if (const int error = (file.*take)(); error != 0) {
            return AfterFailure(step, error);
        }
    }
    if (replacement.synchronous && ::fsync(folder.Get()) != 0) {
        return {WriteOutcome::WrittenNotDurable, std::strerror(errno), file.TimesSet()};
    }
    return {WriteOutcome::Written, {}, file.TimesSet()};
}
