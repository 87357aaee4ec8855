// How a native program puts the converted movie in the old one's place: a
// new file that takes the name, with the old file's owner, mode, ACLs and
// extended attributes; the file rewritten where it lies where that cannot
// be; and, with --sync, each step on the disk before the next.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "strace_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

constexpr std::uint8_t kVersion = 10;
// The same number is written out as text in the setfacl arguments below, so a change here has to
// be made there too.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Built on the first call and shared by the cases after it. The movie written and the form
// expected are both made from this one body and kVersion, so a difference between them comes from
// the program's run.
const Bytes& Body() {
    static const Bytes body = fixtures::TextLikeBytes(96 * 1024, 7);
    return body;
}

// Runs a tool that prepares or inspects a file; its stdout, or CannotPrepare
// (with the tool's stderr) when it fails.
std::string Tool(const std::vector<std::string>& argv, const fs::path& directory) {
    // The tool runs inside the given folder, so callers can name files without their path, and the
    // output holds no temporary path.
    const ChildResult result = RunChild(argv.front(), argv, {.workingDirectory = directory});
    if (result.exitStatus != 0) {
        throw CannotPrepare(argv.front() + " failed: " + result.errors);
    }
    return result.output;
}

struct Status {
    ino_t inode;
    uid_t owner;
    gid_t group;
    mode_t mode;
};

// Follows a symbolic link, as stat does. A failure throws plain runtime_error, not CannotPrepare,
// so inside the try blocks below it fails the test where a missing tool would skip it.
Status StatusOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {status.st_ino, status.st_uid, status.st_gid, status.st_mode};
}

// Everything of a file that the new file is to keep, as the tools show it:
// owner, group and mode; the ACL; every extended attribute.
std::string AttributesOf(const fs::path& path) {
    const Status status = StatusOf(path);
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    // The mask drops the file type and keeps the set-id and sticky bits beside the permissions.
    // The number is printed in decimal: 0640 shows as 416 and 02750 as 1512. The pattern "-" makes
    // getfattr list attributes outside the "user." namespace as well.
    return std::to_string(status.owner) + ":" + std::to_string(status.group) + " " +
           std::to_string(status.mode & 07777) + "\n" +
           Tool({"/usr/bin/getfacl", "--omit-header", "--numeric", "--", name}, folder) +
           Tool({"/usr/bin/getfattr", "--absolute-names", "-d", "-m", "-", "--", name}, folder);
}

// The names in a folder.
std::set<std::string> NamesIn(const fs::path& folder) {
    // A set, because a directory is read in no fixed order. Names starting with a dot are
    // included, so a hidden temporary file would show; the contents of subfolders are not.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// --- what the new file keeps -----------------------------------------------

struct KeptCase {
    std::string name;
    // Done to the movie `m.swf` in `folder` before the run.
    std::function<void(const fs::path& folder)> prepare;
};

// Called while the tests are registered, so it only builds closures; the tools run when a case
// calls prepare. The local setfacl is captured by value because the closures outlive this call.
std::vector<KeptCase> KeptCases() {
    const auto setfacl = [](const std::vector<std::string>& arguments, const fs::path& folder) {
        std::vector<std::string> argv{"/usr/bin/setfacl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Tool(argv, folder);
    };
    return {
        {"Mode0640", [](const fs::path&) {}},
        {"SetGroupId",
         [](const fs::path& folder) {
             // Replaces the 0640 that the test sets. Linux clears the set-group-ID bit of a
             // group-executable file when its owner or group is changed, so a new file given its
             // mode first and its owner afterwards would lose the bit.
             fs::permissions(folder / "m.swf", static_cast<fs::perms>(02750));
         }},
        {"AccessControlList",
         [setfacl](const fs::path& folder) {
             // The entry changes the mode too. setfacl recomputes the mask as the union of the
             // group's r and this user's rw, and stat shows the mask in the group bits, so 0640
             // becomes 0660 before the attributes are recorded.
             setfacl({"-m", "u:65534:rw", "m.swf"}, folder);
         }},
        // The folder's default ACL would give the new file one that the
        // movie lacks.
        {"FolderWithADefaultAccessControlList",
         [setfacl](const fs::path& folder) {
             // The movie exists already when the default is set, so it gets no ACL from it; only
             // files created in the folder later inherit one.
             setfacl({"-d", "-m", "u:65534:rwx", "."}, folder);
         }},
        {"UserAttribute",
         [](const fs::path& folder) {
             Tool({"/usr/bin/setfattr", "-n", "user.origin", "-v", "archive 7", "m.swf"}, folder);
         }},
        {"AnotherUsersMovieConvertedByRoot",
         [](const fs::path& folder) {
             // Giving a file away takes root's privilege. Without it the case is skipped, not
             // failed.
             if (::chown((folder / "m.swf").c_str(), kNobody, kNogroup) != 0) {
                 throw CannotPrepare("cannot give the movie to nobody (needs root)");
             }
         }},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const KeptCase& keptCase, std::ostream* stream) {
    *stream << keptCase.name;
}

class KeptTest : public testing::TestWithParam<std::tuple<const ProgramFacts*, KeptCase>> {};

TEST_P(KeptTest, NewFileHasEverythingTheOldOneHad) {
    const ProgramFacts& facts = *std::get<0>(GetParam());
    const KeptCase& keptCase = std::get<1>(GetParam());
    const fixtures::TempDir directory;
    const fs::path movie = directory / "m.swf";
    fixtures::WriteFile(movie, facts.source(Body(), kVersion));
    // Set explicitly so that the umask has no say. With the common umask of 022 a newly created
    // file would get 0644, so a program that forgot to copy the mode would be noticed.
    fs::permissions(movie, static_cast<fs::perms>(0640));
    std::string before;
    try {
        keptCase.prepare(directory.Path());
        // Recorded after the preparation, as the state to be kept includes what prepare changed.
        // It stands inside the try so that a missing getfacl or getfattr also skips the case.
        before = AttributesOf(movie);
    } catch (const CannotPrepare& reason) {
        GTEST_SKIP() << reason.what();
    }
    const ino_t inode = StatusOf(movie).inode;

    EXPECT_TRUE(RanAsExpected(
        Runner().Run(facts.program, {movie.string()}, {.workingDirectory = directory.Path()}),
        facts.program, std::nullopt));
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), facts.converted(Body(), kVersion)));
    // Two files that exist at the same time on one file system have different inode numbers, so a
    // new file made beside the old one cannot show the old number.
    EXPECT_NE(StatusOf(movie).inode, inode) << "rewritten in place, not replaced";
    EXPECT_EQ(AttributesOf(movie), before);
    EXPECT_EQ(NamesIn(directory.Path()), std::set<std::string>{"m.swf"});
}

INSTANTIATE_TEST_SUITE_P(Attributes, KeptTest,
                         testing::Combine(testing::ValuesIn(programs::BothPrograms()),
                                          testing::ValuesIn(KeptCases())),
                         [](const auto& row) {
                             // The tag keeps the names unique when the same case runs for another
                             // program. GoogleTest accepts only letters, digits and underscores
                             // here.
                             return std::get<0>(row.param)->tag + "_" + std::get<1>(row.param).name;
                         });

// A symbolic link stays a link; the file it leads to is replaced in its own
// folder.
TEST(KeptTest, SymbolicLinkStaysALink) {
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        SCOPED_TRACE(facts->tag);
        const fixtures::TempDir directory;
        fs::create_directory(directory / "store");
        const fs::path target = directory / "store" / "m.swf";
        fixtures::WriteFile(target, facts->source(Body(), kVersion));
        // The target is relative to the link's own folder, and its text is compared unchanged
        // after the run; a link rewritten with an absolute path would fail.
        fs::create_symlink("store/m.swf", directory / "link.swf");

        EXPECT_TRUE(RanAsExpected(
            Runner().Run(facts->program, {"link.swf"}, {.workingDirectory = directory.Path()}),
            facts->program, std::nullopt));
        EXPECT_TRUE(fs::is_symlink(directory / "link.swf"));
        EXPECT_EQ(fs::read_symlink(directory / "link.swf"), fs::path("store/m.swf"));
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(target), facts->converted(Body(), kVersion)));
        // Both folders are checked, since a temporary file could be left beside the link as well
        // as beside its target.
        EXPECT_EQ(NamesIn(directory / "store"), std::set<std::string>{"m.swf"});
        EXPECT_EQ(NamesIn(directory.Path()), (std::set<std::string>{"link.swf", "store"}));
    }
}

// A file bind-mounted onto the movie's name cannot be renamed over
// (EBUSY): it is rewritten where it lies, the mounted file converted, and
// no new file is left beside the name. The mount lives in a mount
// namespace of the run's own, so nothing of it outlasts the run.
TEST(InPlaceTest, BindMountedFileIsRewrittenWhereItLies) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespace to be had here";
    }
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        SCOPED_TRACE(facts->tag);
        const fixtures::TempDir directory;
        fs::create_directory(directory / "store");
        fs::create_directory(directory / "site");
        const fs::path real = directory / "store" / "real.swf";
        fixtures::WriteFile(real, facts->source(Body(), kVersion));
        fixtures::WriteFile(directory / "site" / "m.swf", fixtures::Text("mount point"));
        const std::vector<std::string> mounted{
            "/usr/bin/unshare",
            "-m",
            "sh",
            "-c",
            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
            "sh",
            real.string(),
            (directory / "site" / "m.swf").string()};
        EXPECT_TRUE(RanAsExpected(
            Runner().Run(facts->program, {"site/m.swf"},
                         {.workingDirectory = directory.Path(), .runPrefix = mounted}),
            facts->program, std::nullopt));
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(real), facts->converted(Body(), kVersion)));
        EXPECT_EQ(NamesIn(directory / "site"), std::set<std::string>{"m.swf"});
        EXPECT_EQ(fixtures::ReadFile(directory / "site" / "m.swf"), fixtures::Text("mount point"));
    }
}

// --- where the movie is rewritten in place -----------------------------------

struct InPlaceCase {
    std::string name;
    // Makes `m.swf` (and what else the case needs) in `folder`.
    std::function<void(const fs::path& folder)> prepare;
    bool unprivileged;
    // Otherwise "File write error" with this cause, the movie untouched.
    std::optional<std::string> refusal = std::nullopt;
    // RLIMIT_FSIZE as a share of the smaller of the movie and its converted
    // form: below 1, both the rewrite and the restore stop part-way.
    std::optional<double> sizeLimitShare = std::nullopt;
};

std::vector<InPlaceCase> InPlaceCases() {
    const auto give = [](const fs::path& path, uid_t owner, gid_t group, unsigned mode) {
        if (::chown(path.c_str(), owner, group) != 0) {
            throw CannotPrepare("cannot change an owner here (needs root)");
        }
        fs::permissions(path, static_cast<fs::perms>(mode));
    };
    const auto secondLink = [](const fs::path& folder) {
        fs::create_hard_link(folder / "m.swf", folder / "n.swf");
    };
    return {
        // Every name is to show the converted movie.
        {"SecondHardLink", secondLink, false},
        // The old bytes beyond what the rewrite and the restore could write
        // are never cut off: the movie stays whole.
        {"SecondHardLinkUnderALimitBelowItsSize", secondLink, false, programs::kFileTooLarge, 0.5},
        {"FolderTheUserMayNotWrite",
         [give](const fs::path& folder) {
             give(folder / "m.swf", kNobody, kNogroup, 0640);
             give(folder, 0, 0, 0755);
         },
         true},
        // The new file could not be given the owner.
        {"GroupWritableMovieOfAnotherUser",
         [give](const fs::path& folder) {
             give(folder / "m.swf", 0, kNogroup, 0660);
             give(folder, 0, 0, 0777);
         },
         true},
        {"OwnReadOnlyMovie",
         [give](const fs::path& folder) {
             give(folder / "m.swf", kNobody, kNogroup, 0444);
             give(folder, kNobody, kNogroup, 0755);
         },
         true, programs::kPermissionDenied},
    };
}

void PrintTo(const InPlaceCase& inPlaceCase, std::ostream* stream) {
    *stream << inPlaceCase.name;
}

class InPlaceTest : public testing::TestWithParam<std::tuple<const ProgramFacts*, InPlaceCase>> {};

TEST_P(InPlaceTest, MovieKeepsItsInode) {
    const ProgramFacts& facts = *std::get<0>(GetParam());
    const InPlaceCase& inPlaceCase = std::get<1>(GetParam());
    const fixtures::TempDir parent;
    fs::permissions(parent.Path(), static_cast<fs::perms>(0755));
    const fs::path folder = parent / "movies";
    fs::create_directory(folder);
    const fs::path movie = folder / "m.swf";
    const Bytes before = facts.source(Body(), kVersion);
    fixtures::WriteFile(movie, before);
    fs::permissions(movie, static_cast<fs::perms>(0640));
    try {
        inPlaceCase.prepare(folder);
    } catch (const CannotPrepare& reason) {
        GTEST_SKIP() << reason.what();
    }
    const Status status = StatusOf(movie);
    const std::set<std::string> names = NamesIn(folder);

    const Bytes converted = facts.converted(Body(), kVersion);
    std::optional<std::uint64_t> sizeLimit;
    if (inPlaceCase.sizeLimitShare) {
        sizeLimit = static_cast<std::uint64_t>(
            *inPlaceCase.sizeLimitShare *
            static_cast<double>(std::min(before.size(), converted.size())));
    }

    const RunResult result = Runner().Run(facts.program, {movie.string()},
                                          {.workingDirectory = parent.Path(),
                                           .fileSizeLimit = sizeLimit,
                                           .unprivileged = inPlaceCase.unprivileged});
    const bool converts = !inPlaceCase.refusal;
    EXPECT_TRUE(RanAsExpected(result, facts.program,
                              converts ? std::nullopt
                                       : std::optional(programs::kFileWriteError + movie.string() +
                                                       ": " + *inPlaceCase.refusal)));
    const Status after = StatusOf(movie);
    EXPECT_EQ(after.inode, status.inode) << "the movie was replaced";
    EXPECT_EQ(after.owner, status.owner);
    EXPECT_EQ(after.mode, status.mode);
    const Bytes& expected = converts ? converted : before;
    EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(movie), expected));
    for (const std::string& name : names) {
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(folder / name), expected)) << name;
    }
    EXPECT_EQ(NamesIn(folder), names) << "a file was left behind";
    fs::permissions(folder, static_cast<fs::perms>(0755));  // for the clean-up
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceTest,
                         testing::Combine(testing::ValuesIn(programs::BothPrograms()),
                                          testing::ValuesIn(InPlaceCases())),
                         [](const auto& row) {
                             return std::get<0>(row.param)->tag + "_" + std::get<1>(row.param).name;
                         });

// --- --sync ------------------------------------------------------------------

// The calls that put data and names on the disk, and the rename, in order.
std::vector<std::string> DiskCalls(const fs::path& log) {
    std::vector<std::string> calls;
    std::ifstream input(log);
    for (std::string line; std::getline(input, line);) {
        for (const char* name : {"fdatasync", "fsync", "renameat"}) {
            // The match is at the start of the line only, and the parenthesis ends the name, so
            // "renameat2(" does not count as renameat. A process number before the call would
            // prevent a match; strace writes none while it follows a single process.
            if (line.rfind(std::string(name) + "(", 0) == 0) {
                calls.emplace_back(name);
            }
        }
    }
    return calls;
}

// strace with `options`, to be put before a program.
std::vector<std::string> Traced(const std::vector<std::string>& options) {
    // All of this has to come before the program's name, where strace stops reading options of its
    // own.
    std::vector<std::string> prefix{kStrace, "-qq"};
    const std::vector<std::string> environment = WithoutLeakCheck();
    prefix.insert(prefix.end(), environment.begin(), environment.end());
    prefix.insert(prefix.end(), options.begin(), options.end());
    return prefix;
}

TEST(SyncTest, NewFileThenFolderReachTheDiskAroundTheRename) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        // The run without the option shows that syncing is not done unasked: only the rename is
        // expected then.
        for (const bool synchronous : {true, false}) {
            SCOPED_TRACE(facts->tag + (synchronous ? " --sync" : ""));
            const fixtures::TempDir directory;
            fixtures::WriteFile(directory / "m.swf", facts->source(Body(), kVersion));
            const fs::path log = directory / "calls.log";
            std::vector<std::string> arguments{"m.swf"};
            if (synchronous) {
                arguments.insert(arguments.begin(), "--sync");
            }
            // With -o the trace goes to the log, not to stderr, where it would mix with the
            // messages that RanAsExpected checks.
            const RunResult result =
                Runner().Run(facts->program, arguments,
                             {.workingDirectory = directory.Path(),
                              .runPrefix = Traced({"-o", log.string(), "-e",
                                                   "trace=fdatasync,fsync,renameat,renameat2"})});
            EXPECT_TRUE(RanAsExpected(result, facts->program, std::nullopt));
            EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "m.swf"),
                                   facts->converted(Body(), kVersion)));
            // The data is synced before the rename so that a crash cannot leave the name on a file
            // whose contents were not yet written. The fsync after it makes the changed folder
            // entry itself durable. Only the order of the calls is compared, not their
            // descriptors.
            const std::vector<std::string> expected =
                synchronous ? std::vector<std::string>{"fdatasync", "renameat", "fsync"}
                            : std::vector<std::string>{"renameat"};
            EXPECT_EQ(DiskCalls(log), expected);
        }
    }
}

// A folder that cannot be flushed after the rename: the movie is converted,
// and the run says that its new name may not survive a power cut.
TEST(SyncTest, FolderThatCannotBeFlushedIsToldAsConvertedButNotDurable) {
    if (const std::optional<std::string> reason = TracingUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        SCOPED_TRACE(facts->tag);
        const fixtures::TempDir directory;
        fixtures::WriteFile(directory / "m.swf", facts->source(Body(), kVersion));
        const RunResult result = Runner().Run(
            facts->program, {"--sync", "m.swf"},
            {.workingDirectory = directory.Path(),
             .runPrefix =
                 Traced({"-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"})});
        EXPECT_TRUE(RanAsExpected(
            result, facts->program,
            std::string("Converted, but may not survive a power cut: m.swf: Input/output error")));
        EXPECT_TRUE(HoldsBytes(fixtures::ReadFile(directory / "m.swf"),
                               facts->converted(Body(), kVersion)));
    }
}

}  // namespace
}  // namespace e2e
