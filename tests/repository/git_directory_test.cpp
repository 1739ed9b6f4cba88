// The one rule of which repository a root is in: a ".git" at the root is
// judged from the file system as git judges a git directory, without running
// git; without one, git is asked only where a ".git" stands above the root,
// and its answer is found, none or refused.
#include "repository/git_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "repo_fixture.hpp"
#include "support/git_fixture.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::OneAnswerRunner;
using testing::make_git_dir;
using testing::git_output;

// Compared whole against the remedy of each refused case of the first test, so a change of wording
// in the engine has to be made here too.
const std::string kEntryRemedy =
    "make it the repository's git directory (or a file \"gitdir: <that directory>\"), or remove it if the root is "
    "in no repository of its own; then send the request again";
// Expected where git wrote a reason on standard error; a git that failed without a word gets
// kCheckGitRemedy instead, since it named nothing to fix.
const std::string kGitRemedy = "fix what git names (`git status` in the root says it too), then send the request again";
const std::string kCheckGitRemedy =
    "check that the git the engine runs (the first `git` on its PATH) is git itself and works in the root (`git "
    "--version`, `git status`), then send the request again";

// Each case builds one root in a temporary directory and locates it with a runner whose one answer
// is a failure and which records what it is asked. An empty record afterwards shows that the
// verdict, found or refused, came without a git query.
TEST(RepositoryLocation, AGitEntryAtTheRootIsJudgedFromTheFileSystemAlone) {
  struct Case {
    std::string name;
    // Runs once the root exists and has to leave a ".git" in it. A fatal assertion inside one of
    // these functions returns from that function only, so the checks on the location still run
    // after it.
    std::function<void(const fs::path& tmp, const fs::path& root)> make;
    // Found: the git directory below the temporary directory; refused: the
    // problem, with "<tmp>" for the temporary directory.
    std::string found_at, problem;
  };
  // A case with a found_at expects the location to be found there; one with an empty found_at
  // expects a refusal whose whole text is the problem.
  const std::vector<Case> cases = {
      {"a git directory", [](const fs::path&, const fs::path& root) { make_git_dir(root / ".git"); }, "root/.git", ""},
      {"a file naming one",
       [](const fs::path& tmp, const fs::path& root) {
         // The relative path in the file counts from the directory that holds the ".git", so
         // "../elsewhere" written in tmp/root names tmp/elsewhere.
         make_git_dir(tmp / "elsewhere");
         write_file(root / ".git", "gitdir: ../elsewhere\n");
       },
       "elsewhere", ""},
      {"a linked worktree's, which shares the main one's objects and refs",
       [](const fs::path& tmp, const fs::path& root) {
         make_git_dir(tmp / "main" / ".git");
         // The worktree's own directory gets a HEAD and a commondir but neither objects nor refs.
         // Those are looked for through commondir: "../.." from main/.git/worktrees/w is
         // main/.git, which has both. The detached HEAD of 40 digits names no object that exists,
         // and is valid all the same.
         write_file(tmp / "main" / ".git" / "worktrees" / "w" / "HEAD", std::string(40, 'a') + "\n");
         write_file(tmp / "main" / ".git" / "worktrees" / "w" / "commondir", "../..\n");
         write_file(root / ".git", "gitdir: " + (tmp / "main" / ".git" / "worktrees" / "w").string() + "\n");
       },
       "main/.git/worktrees/w", ""},
      {"a file naming a directory that is no repository",
       [](const fs::path& tmp, const fs::path& root) {
         // The directory lacks objects and refs as well as HEAD, yet the problem names HEAD alone:
         // that check comes first, and the first defect met is the one told.
         write_file(tmp / "plain" / "notes.txt", "x\n");
         write_file(root / ".git", "gitdir: " + (tmp / "plain").string() + "\n");
       },
       "", "<tmp>/root/.git names '<tmp>/plain', which git does not accept as a git directory: it has no valid HEAD"},
      {"a file naming the work tree itself",
       [](const fs::path&, const fs::path& root) { write_file(root / ".git", "gitdir: .\n"); }, "",
       "<tmp>/root/.git names '<tmp>/root', which git does not accept as a git directory: it has no valid HEAD"},
      {"a file naming a missing directory",
       [](const fs::path&, const fs::path& root) { write_file(root / ".git", "gitdir: ../missing\n"); }, "",
       "<tmp>/root/.git names '<tmp>/missing', which is not a directory"},
      {"a directory that is no repository",
       [](const fs::path&, const fs::path& root) { write_file(root / ".git" / "config", "[core]\n"); }, "",
       "<tmp>/root/.git is a directory that git does not accept as a git directory: it has no valid HEAD"},
      {"a file without a gitdir line",
       [](const fs::path&, const fs::path& root) { write_file(root / ".git", "elsewhere\n"); }, "",
       "<tmp>/root/.git is a file that names no git directory: invalid gitfile format (git takes only a file that "
       "begins \"gitdir: \")"},
      {"a link to a file naming one, read as git reads it (relative to the link's directory)",
       [](const fs::path& tmp, const fs::path& root) {
         make_git_dir(root / "inner");
         // "inner" can be found in only one way: next to the link it is root/inner, made just
         // above, while next to the link's target it would be tmp/kept/inner, which does not
         // exist.
         write_file(tmp / "kept" / "gitfile", "gitdir: inner\n");
         fs::create_symlink(tmp / "kept" / "gitfile", root / ".git");
       },
       "root/inner", ""},
      {"a worktree's git directory whose common directory is gone",
       [](const fs::path& tmp, const fs::path& root) {
         write_file(tmp / "w" / "HEAD", "ref: refs/heads/main\n");
         // HEAD is valid here, so the judgement goes on to the common directory. "../gone" from
         // tmp/w is tmp/gone, which is not there, and this shows as a missing objects directory
         // rather than as a fault of the commondir file.
         write_file(tmp / "w" / "commondir", "../gone\n");
         write_file(root / ".git", "gitdir: ../w\n");
       },
       "", "<tmp>/root/.git names '<tmp>/w', which git does not accept as a git directory: it has no objects directory"},
      {"a pipe",
       [](const fs::path&, const fs::path& root) { ASSERT_EQ(::mkfifo((root / ".git").c_str(), 0600), 0); }, "",
       "<tmp>/root/.git is neither a directory nor a file that names one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory of its own for each case, so that no ".git", link or pipe of an earlier case is
    // left at the root.
    TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root);
    c.make(tmp.path(), root);
    const OneAnswerRunner git(fail(GitError::failed("repository-location", "not to be asked")));
    const RepositoryLocation location = locate_repository(root, git);
    // Checked before the verdict, for the found and the refused cases alike.
    EXPECT_TRUE(git.asked.empty());
    if (!c.found_at.empty()) {
      ASSERT_EQ(location.place, RepositoryPlace::Found) << location.problem;
      // The location holds the resolved path, not the one written: for "gitdir: ../elsewhere" it
      // is tmp/elsewhere, without the "..". fs::canonical throws if the path does not exist, so
      // found_at has to name something the case made.
      EXPECT_EQ(location.git_dir, fs::canonical(tmp / c.found_at));
      EXPECT_EQ(location.prefix, "");
    } else {
      std::string problem = c.problem;
      // Replaces every "<tmp>", since a problem may hold two, as in "<tmp>/root/.git names
      // '<tmp>/plain'". The search starts over from the beginning each time, and ends because the
      // path put in does not itself contain "<tmp>".
      for (std::size_t at; (at = problem.find("<tmp>")) != std::string::npos;)
        problem.replace(at, 5, tmp.path().string());
      ASSERT_EQ(location.place, RepositoryPlace::Refused);
      EXPECT_EQ(location.problem, problem);
      EXPECT_EQ(location.remedy, kEntryRemedy);
    }
  }
}

// The forms of a ".git" file, each read as git reads it: what git names as
// its git directory, or refuses. Every form is also given to the installed
// git, whose verdict must be the same.
TEST(RepositoryLocation, AGitFileIsReadAsGitReadsIt) {
  TempDir tmp;
  // A real repository, because the installed git judges the same files and must be able to accept
  // the directory they name.
  testing::init_repo(tmp / "real");
  const std::string dir = (tmp / "real" / ".git").string();
  const std::string refused = "invalid gitfile format (git takes only a file that begins \"gitdir: \")";
  struct Case {
    std::string name, bytes;
    // The path named as written, or git's words for the refusal.
    std::string path, refusal;
    // Kept apart from the refusal because a file can be well formed and still lead nowhere.
    // "gitdir:  /x" with two blanks reads as the path " /x", blank included; that is a relative
    // path to nothing, so the text is read without error while the location and git both refuse
    // it.
    bool git_takes;
  };
  // Only line feeds and carriage returns at the very end are dropped; blanks, tabs and an inner
  // line feed stay in the path. The case with a NUL gives its length, 6 (the NUL, "junk" and the
  // line feed), because a plain literal would stop at the NUL; what follows the NUL is not part of
  // the path.
  const std::vector<Case> cases = {
      {"one line", "gitdir: " + dir + "\n", dir, "", true},
      {"no line feed", "gitdir: " + dir, dir, "", true},
      {"a carriage return", "gitdir: " + dir + "\r\n", dir, "", true},
      {"several line ends", "gitdir: " + dir + "\n\r\n\r", dir, "", true},
      {"relative", "gitdir: ../real/.git\n", "../real/.git", "", true},
      {"a NUL after the path", "gitdir: " + dir + std::string("\0junk\n", 6), dir, "", true},
      {"no blank", "gitdir:" + dir + "\n", "", refused, false},
      {"two blanks", "gitdir:  " + dir + "\n", " " + dir, "", false},
      {"a leading blank", " gitdir: " + dir + "\n", "", refused, false},
      {"upper case", "GITDIR: " + dir + "\n", "", refused, false},
      {"mixed case", "Gitdir: " + dir + "\n", "", refused, false},
      {"a trailing blank", "gitdir: " + dir + " \n", dir + " ", "", false},
      {"a trailing tab", "gitdir: " + dir + "\t\n", dir + "\t", "", false},
      {"a tab for the blank", "gitdir:\t" + dir + "\n", "", refused, false},
      {"a second line", "gitdir: " + dir + "\nsecond\n", dir + "\nsecond", "", false},
      {"a blank line first", "\ngitdir: " + dir + "\n", "", refused, false},
      {"no path", "gitdir: \n", "", "no path in gitfile", false},
      {"empty", "", "", refused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text alone is judged first, without the file system; the same bytes are then written to
    // a real ".git" and judged twice more, by the engine and by git.
    auto read = gitfile_path_text(c.bytes);
    EXPECT_EQ(read.ok(), c.refusal.empty());
    EXPECT_EQ(read ? *read : read.error(), c.refusal.empty() ? c.path : c.refusal);

    // The root is a sibling of "real", which the relative case "../real/.git" depends on. It is
    // removed and made anew so that each case starts without the last one's file.
    const fs::path root = tmp / "w";
    fs::remove_all(root);
    fs::create_directories(root);
    write_file(root / ".git", c.bytes);
    // Taking the value demands that the file system settled the question: a root with a ".git" of
    // its own must not be left for git to answer.
    const RepositoryLocation location = locate_without_git(root).value();
    EXPECT_EQ(location.found(), c.git_takes) << location.problem;
    if (location.found()) {
      // Equal for the relative form too, so the "w/.." in the path has been resolved away.
      EXPECT_EQ(location.git_dir, fs::path(dir));
    }
    // The long limit keeps a loaded machine from turning the answer into a timeout. That git ran
    // to its end is asserted apart from its exit status, since a refusal by git is an expected
    // result here. Git stops at a malformed ".git" file instead of searching the directories
    // above.
    const auto git = NativeGitRunner(std::chrono::seconds(120)).run(root, {"rev-parse", "--absolute-git-dir"}, "git");
    ASSERT_TRUE(git.ok()) << git.error().text();
    EXPECT_EQ(git->status.success(), c.git_takes) << git->stderr_bytes;
  }
  // A file larger than git reads is refused unread, what it holds
  // notwithstanding.
  const std::string large = "gitdir: " + dir + std::string(kMaxGitfileBytes, '\n');
  // The limit itself is allowed: cut to exactly kMaxGitfileBytes the text still reads as the
  // directory, its line feeds dropped. Uncut, it is over the limit by the length of "gitdir: " and
  // the path, and is refused although the same line stands first.
  EXPECT_EQ(gitfile_path_text(large.substr(0, kMaxGitfileBytes)).value(), dir);
  EXPECT_EQ(gitfile_path_text(large).error(), "too large to be a .git file");
  write_file(tmp / "w" / ".git", large);
  // The same refusal when the bytes come from a file, so the limit holds on both ways in.
  EXPECT_EQ(gitfile_target(tmp / "w" / ".git").error(), "too large to be a .git file");
}

TEST(RepositoryLocation, AHeadAsGitTakesIt) {
  TempDir tmp;
  const fs::path dir = tmp / "git";
  make_git_dir(dir);
  struct Case {
    // Valid are "ref:", blanks or tabs, then a name beginning "refs/", or an object name of 40 or
    // 64 hexadecimal digits in either case. A final line feed is optional. 39 digits, a ref
    // outside "refs/" and a bare ref name without "ref:" are refused.
    std::string head;
    bool valid;
  } cases[] = {
      {"ref: refs/heads/main\n", true},
      {"ref:\t refs/heads/topic", true},
      {std::string(40, 'f') + "\n", true},
      {std::string(64, 'A'), true},
      {std::string(39, 'a') + "\n", false},
      {"ref: heads/main\n", false},
      {"refs/heads/main\n", false},
      {"", false},
  };
  // Only HEAD changes from case to case; the objects and refs directories stay as make_git_dir
  // left them, so a defect reported here can come from HEAD alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    write_file(dir / "HEAD", c.head);
    EXPECT_EQ(git_directory_defect(dir), c.valid ? std::nullopt : std::optional<std::string>("it has no valid HEAD"));
  }
  // A link into "refs/", whether or not it leads anywhere; no other link.
  fs::remove(dir / "HEAD");
  fs::create_symlink("refs/heads/main", dir / "HEAD");
  EXPECT_EQ(git_directory_defect(dir), std::nullopt);
  fs::remove(dir / "HEAD");
  // The file linked to would be a valid HEAD if read. The refusal shows that a link is judged by
  // the path it holds, which here does not begin with "refs/".
  write_file(tmp / "other-head", "ref: refs/heads/main\n");
  fs::create_symlink(tmp / "other-head", dir / "HEAD");
  EXPECT_EQ(git_directory_defect(dir), "it has no valid HEAD");
  fs::remove(dir / "HEAD");
  fs::create_directory(dir / "HEAD");
  EXPECT_EQ(git_directory_defect(dir), "it has no valid HEAD");
  fs::remove(dir / "HEAD");
  EXPECT_EQ(git_directory_defect(dir), "it has no valid HEAD");

  // A valid HEAD is put back first, as its defect would hide those that follow. The defects then
  // pile up without being mended, which pins the order they are told in: an unreadable commondir
  // before missing objects, and missing objects before missing refs.
  write_file(dir / "HEAD", "ref: refs/heads/main\n");
  // fs::remove deletes a directory only when it is empty and throws otherwise, so this step and
  // the one for objects rely on make_git_dir leaving both empty.
  fs::remove(dir / "refs");
  EXPECT_EQ(git_directory_defect(dir), "it has no refs directory");
  fs::remove(dir / "objects");
  EXPECT_EQ(git_directory_defect(dir), "it has no objects directory");
  // A directory can be opened for reading, but the read fails with EISDIR, number 21 on Linux.
  // That is told as a file that cannot be read, not taken for a commondir that is absent.
  fs::create_directory(dir / "commondir");
  EXPECT_EQ(git_directory_defect(dir), "its commondir file cannot be read: Is a directory (os error 21)");
}

TEST(RepositoryLocation, WithoutAGitEntryGitIsAskedOnlyWhereOneStandsAbove) {
  TempDir tmp;
  const fs::path root = tmp / "top" / "gov";
  fs::create_directories(root);
  const OneAnswerRunner nobody(fail(GitError::failed("repository-location", "not to be asked")));
  // Holds only while no directory above the temporary one has a ".git" either, since the search
  // goes on upwards past tmp.
  EXPECT_EQ(locate_repository(root, nobody).place, RepositoryPlace::None);
  EXPECT_TRUE(nobody.asked.empty());

  // Made after the first question, so the second call has to look at the file system again to
  // notice it.
  make_git_dir(tmp / "top" / ".git");
  // The three lines answer the three options of the query in their order: inside a work tree, the
  // git directory, and the root's path below the top.
  const OneAnswerRunner git(git_output(0, "true\n" + (tmp / "top" / ".git").string() + "\ngov/\n"));
  const RepositoryLocation location = locate_repository(root, git);
  ASSERT_EQ(location.place, RepositoryPlace::Found) << location.problem;
  EXPECT_EQ(location.git_dir, tmp / "top" / ".git");
  EXPECT_EQ(location.prefix, "gov/");
  // No line of git's answer gives the work tree, so it has to be worked out: top/gov without the
  // prefix "gov/" is top.
  EXPECT_EQ(location.work_tree, tmp / "top");
  EXPECT_EQ(git.asked, (std::vector<std::vector<std::string>>{
                           {"rev-parse", "--is-inside-work-tree", "--absolute-git-dir", "--show-prefix"}}));
  // One entry, so git is asked once, and in the root itself rather than in the directory that
  // holds the ".git".
  EXPECT_EQ(git.working_dirs, std::vector<fs::path>{root});
}

// Passes made-up answers straight to location_from_git, so that each way git can answer or fail is
// met without running it.
TEST(RepositoryLocation, GitsAnswerBelowTheTop) {
  TempDir tmp;
  const fs::path root = tmp / "top" / "gov";
  const fs::path git_dir = tmp / "top" / ".git";
  fs::create_directories(root);
  // An empty directory is enough: a git directory that git itself names is not judged again from
  // the file system.
  fs::create_directories(git_dir);
  const std::string shown = root.string();
  struct Case {
    std::string name;
    // Either what a git that ended printed, or the error of one that was stopped before it ended;
    // both become a location with a problem.
    Result<GitOutput, GitError> answer;
    RepositoryPlace place;
    std::string problem;
  };
  // An answer is read only if it is whole. At the top the prefix is empty but its line is still
  // there, so "true", the directory and an empty line are found, while the same without the third
  // line is refused. A prefix other than the empty one must end in a slash and must not begin with
  // one. From git's complaint the first line is kept, without its "fatal: ".
  const std::vector<Case> cases = {
      {"found", git_output(0, "true\n" + git_dir.string() + "\ngov/\n"), RepositoryPlace::Found, ""},
      {"found at the top", git_output(0, "true\n" + git_dir.string() + "\n\n"), RepositoryPlace::Found, ""},
      {"an absolute prefix", git_output(0, "true\n" + git_dir.string() + "\n/gov/\n"), RepositoryPlace::Refused,
       "git's answer about the repository of " + shown + " cannot be read"},
      // No repository, though a ".git" stands above: which one holds the
      // root cannot be told (as for every git fact).
      {"no repository",
       git_output(128, "", "fatal: not a git repository (or any of the parent directories): .git\n"),
       RepositoryPlace::Refused,
       "git finds no repository for " + shown +
           " (\"not a git repository (or any of the parent directories): .git\"), though " + git_dir.string() +
           " stands above it"},
      {"no repository up to a mount point",
       git_output(128, "",
              "fatal: not a git repository (or any parent up to mount point /mnt)\nStopping at filesystem boundary "
              "(GIT_DISCOVERY_ACROSS_FILESYSTEM not set).\n"),
       RepositoryPlace::Refused,
       "git finds no repository for " + shown +
           " (\"not a git repository (or any parent up to mount point /mnt)\"), though " + git_dir.string() +
           " stands above it"},
      {"a .git above naming no repository", git_output(128, "", "fatal: not a git repository: /top/moved\n"),
       RepositoryPlace::Refused, "git refuses the repository of " + shown + ": not a git repository: /top/moved"},
      {"dubious ownership",
       git_output(128, "",
              "fatal: detected dubious ownership in repository at '/top'\nTo add an exception for this "
              "directory, call:\n\n\tgit config --global --add safe.directory /top\n"),
       RepositoryPlace::Refused, "git refuses the repository of " + shown +
                                     ": detected dubious ownership in repository at '/top'"},
      {"a silent failure", git_output(1, ""), RepositoryPlace::Refused,
       "git exited with 1 and said nothing while running a query in the repository of " + shown},
      {"no progress", fail(git_no_progress_error("repository-location", std::chrono::seconds(5))),
       RepositoryPlace::Refused,
       "git cannot tell which repository " + shown +
           " is in: repository-location: Git query spent 5000ms of CPU time without progress: it printed nothing and "
           "touched no memory it had not touched before"},
      {"asleep past the limit on the clock",
       fail(git_stalled_error("repository-location", std::chrono::seconds(60), true)), RepositoryPlace::Refused,
       "git cannot tell which repository " + shown +
           " is in: repository-location: Git query waited 60000ms without progress, asleep: it spent no CPU time and "
           "printed nothing"},
      {"ready to run past the limit on the clock",
       fail(git_stalled_error("repository-location", std::chrono::seconds(60), false)), RepositoryPlace::Refused,
       "git cannot tell which repository " + shown +
           " is in: repository-location: Git query was given no CPU time for 60000ms, ready to run, and printed "
           "nothing"},
      {"inside a git directory", git_output(0, "false\n" + git_dir.string() + "\n\n"), RepositoryPlace::Refused,
       shown + " lies inside the git directory '" + git_dir.string() + "', outside any work tree"},
      {"two lines", git_output(0, "true\n" + git_dir.string() + "\n"), RepositoryPlace::Refused,
       "git's answer about the repository of " + shown + " cannot be read"},
      {"a prefix without its slash", git_output(0, "true\n" + git_dir.string() + "\ngov\n"), RepositoryPlace::Refused,
       "git's answer about the repository of " + shown + " cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RepositoryLocation location = location_from_git(root, git_dir, c.answer);
    EXPECT_EQ(location.place, c.place);
    EXPECT_EQ(location.problem, c.problem);
    if (c.place == RepositoryPlace::Found) {
      EXPECT_EQ(location.git_dir, git_dir);
      // The expected prefix hangs on the case's name, so renaming "found", or adding another found
      // case below the top, needs a change here.
      EXPECT_EQ(location.prefix, c.name == "found" ? "gov/" : "");
    }
  }
  // git said nothing: it named nothing to fix. A query stopped by a bound
  // gets that state's way out.
  EXPECT_EQ(location_from_git(root, git_dir, git_output(1, "")).remedy, kCheckGitRemedy);
  EXPECT_EQ(location_from_git(root, git_dir, fail(git_no_progress_error("repository-location", std::chrono::seconds(5))))
                .remedy,
            kNoProgressRemedy);
  // The last argument tells the two stalls apart: true for a git that slept, waiting on something
  // else, false for one that was ready to run but got no processor time. The way out differs
  // accordingly.
  EXPECT_EQ(location_from_git(root, git_dir,
                              fail(git_stalled_error("repository-location", std::chrono::seconds(60), true)))
                .remedy,
            kWaitingGitRemedy);
  EXPECT_EQ(location_from_git(root, git_dir,
                              fail(git_stalled_error("repository-location", std::chrono::seconds(60), false)))
                .remedy,
            kBusyMachineRemedy);
  // A failure in git's own words sends the user to what git names, unlike the silent exit above.
  EXPECT_EQ(location_from_git(root, git_dir, git_output(128, "", "fatal: bad config line 1 in file .git/config\n")).remedy,
            kGitRemedy);
}

// An object git needs and cannot read is said as such, in git's words for
// it: in a partial clone (git asked its promisor remote, which the engine
// lets it reach by no transport), with the way to fetch it, where git's
// first line ("transport 'file' not allowed") says nothing of it, and where
// git names no object, its refusal of the transport is what says it;
// elsewhere as missing from a damaged clone, with `git fsck`. Any other
// failure keeps git's first words.
TEST(GitUnanswered, AnObjectTheCloneLacksIsSaidWithTheWayToFetchIt) {
  // The path need not exist: the reason is made from the text git wrote and the path is only
  // quoted in it.
  const fs::path root = "/work/repo";
  const std::string tree_id = "043902e6cee71889b8d610e4d4d92dbe56781ff1";
  const std::string lacks = "git could not read an object of its own in the repository of /work/repo (a partial "
                            "clone that lacks it): ";
  const std::string missing = "git found an object missing from the repository of /work/repo: ";
  const std::string fetch = "fetch the objects the clone lacks from its remote (`git fetch --refetch --no-filter` in "
                            "the root; the engine lets git fetch nothing), or clone the repository anew without "
                            "--filter; then send the request again";
  const std::string fsck(kFsckRemedy);
  struct Case {
    std::string name;
    std::string stderr_bytes;
    GitUnanswered unanswered;
  };
  // The line that names the object is chosen, wherever it stands. For the partial clone that is
  // the second line, after the refused transport; for the damaged commit it is the "error:" line,
  // not the "fatal:" one after it. A refused transport alone counts as a lacking object only when
  // it is named: 'ext' does, '' falls through to the plain refusal.
  const std::vector<Case> cases = {
      {"a partial clone",
       "fatal: transport 'file' not allowed\nfatal: could not fetch " + tree_id + " from promisor remote\n",
       {lacks + "could not fetch " + tree_id + " from promisor remote", fetch}},
      {"a damaged clone's tree", "fatal: unable to read tree " + tree_id + "\n",
       {missing + "unable to read tree " + tree_id, fsck}},
      {"a damaged clone's blob", "fatal: unable to read " + tree_id + "\n", {missing + "unable to read " + tree_id, fsck}},
      {"a damaged clone's commit",
       "error: Could not read " + tree_id + "\nfatal: Failed to traverse parents of commit " + tree_id + "\n",
       {missing + "Could not read " + tree_id, fsck}},
      {"a commit missing from the walk",
       "error: Could not read " + tree_id + "\nfatal: cannot simplify commit " + std::string(40, 'a') +
           " (because of " + tree_id + ")\n",
       {missing + "Could not read " + tree_id, fsck}},
      {"an object named that the repository lacks", "fatal: bad object " + tree_id + "\n",
       {missing + "bad object " + tree_id, fsck}},
      // A query that only reads asks for a transport only to fetch what a
      // partial clone lacks (a remote at an "ext::" URL draws no other line).
      {"a transport refused alone", "fatal: transport 'ext' not allowed\n",
       {lacks + "transport 'ext' not allowed", fetch}},
      {"not a transport's refusal", "fatal: transport '' not allowed\n",
       {"git refuses the repository of /work/repo: transport '' not allowed", kGitRemedy}},
      {"something else unreadable", "fatal: unable to read config file '/work/repo/.git/config'\n",
       {"git refuses the repository of /work/repo: unable to read config file '/work/repo/.git/config'", kGitRemedy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares reason and remedy together, so a right reason with the wrong way out fails as well.
    EXPECT_EQ(git_unanswered(root, git_output(128, "", c.stderr_bytes)), c.unanswered);
  }
}

TEST(RepositoryLocation, RealGitAnswersForARootBelowTheTop) {
  TempDir tmp;
  const fs::path top = tmp / "top";
  testing::init_repo(top);
  fs::create_directories(top / "gov" / "inner");
  const SharedGitRunner git = NativeGitRunner::shared(NativeGitRunner(std::chrono::seconds(120)));
  const RepositoryLocation below = locate_repository(top / "gov" / "inner", *git);
  ASSERT_EQ(below.place, RepositoryPlace::Found) << below.problem;
  EXPECT_EQ(below.git_dir, fs::canonical(top / ".git"));
  EXPECT_EQ(below.prefix, "gov/inner/");
  // The top has its own ".git" and is judged from the file system, while the root below it was
  // answered by git. Both ways must arrive at the same git directory.
  const RepositoryLocation at_top = locate_repository(top, *git);
  EXPECT_EQ(at_top.git_dir, below.git_dir);
  EXPECT_EQ(at_top.prefix, "");
  // A ".git" above that git takes for none (an empty directory, a pipe):
  // which repository holds the root cannot be told, in git's own words
  // whatever the language of the engine's environment, and whatever trace
  // the caller's own git configuration asks for on standard error.
  write_file(tmp / "home" / ".gitconfig",
             "[trace2]\n\tnormalTarget = 2\n\teventTarget = 2\n\tperfTarget = 2\n");
  // Stays in force to the end of the test, so each later query runs under it. GIT_CONFIG_GLOBAL is
  // unset because it would take the place of the .gitconfig in HOME, and the trace settings would
  // then not be read.
  const testing::ScopedEnvironment caller(
      {{"LANGUAGE", "de"}, {"HOME", (tmp / "home").string()}, {"GIT_CONFIG_GLOBAL", std::nullopt}});
  const fs::path none = tmp / "none" / "x";
  fs::create_directories(none);
  // Git passes over an empty ".git" directory and searches further up, so the expected words also
  // need every directory above to be without a repository.
  fs::create_directories(tmp / "none" / ".git");
  const std::string not_found = "git finds no repository for " + none.string() +
                                " (\"not a git repository (or any of the parent directories): .git\"), though " +
                                (tmp / "none" / ".git").string() + " stands above it";
  const RepositoryLocation empty = locate_repository(none, *git);
  EXPECT_EQ(empty.place, RepositoryPlace::Refused);
  EXPECT_EQ(empty.problem, not_found);
  // Marks that the refusal is about a ".git" above the root and not about an entry at the root
  // itself.
  EXPECT_TRUE(empty.from_above);
  fs::remove(tmp / "none" / ".git");
  ASSERT_EQ(::mkfifo((tmp / "none" / ".git").c_str(), 0600), 0);
  EXPECT_EQ(locate_repository(none, *git).problem, not_found);
  // One that git cannot read is no answer.
  fs::remove(tmp / "none" / ".git");
  // Unlike the empty directory and the pipe, a regular file with the wrong content is not passed
  // over: git stops at it and names it, so the problem is a refusal and not "finds no repository".
  write_file(tmp / "none" / ".git", "not a git file\n");
  const RepositoryLocation unreadable = locate_repository(none, *git);
  EXPECT_EQ(unreadable.place, RepositoryPlace::Refused);
  EXPECT_EQ(unreadable.problem,
            "git refuses the repository of " + none.string() + ": invalid gitfile format: " + (tmp / "none" / ".git").string());
  // This root has no ".git" entry but lies below top, where one stands, so git is asked and
  // answers that it is in no work tree.
  EXPECT_EQ(locate_repository(top / ".git" / "refs", *git).problem,
            (top / ".git" / "refs").string() + " lies inside the git directory '" + (top / ".git").string() +
                "', outside any work tree");
  // Only root can give a directory to another user.
  if (::geteuid() == 0) {
    // Any owner other than the user running the test will do, and the change of the top directory
    // alone is enough. HOME still points to the temporary one, so a safe.directory entry in the
    // tester's own .gitconfig cannot make git accept it.
    ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    const RepositoryLocation dubious = locate_repository(top / "gov", *git);
    EXPECT_EQ(dubious.place, RepositoryPlace::Refused);
    EXPECT_NE(dubious.problem.find("dubious ownership"), std::string::npos) << dubious.problem;
  }
}

}  // namespace
}  // namespace vantorel::repository
