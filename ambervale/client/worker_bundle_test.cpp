// The worker copy out of the install prefix, over real files and real child processes: stand-in
// workers are copies of a small program whose -version answer is written into each copy.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "ambervale/client/worker_bundle.h"

namespace ambervale::client {
namespace {

const QString kProbe = VERSION_PROBE;

void writeBytes(const QString& path, const QByteArray& bytes, mode_t mode = 0755) {
  QDir().mkpath(QFileInfo(path).path());
  // Unlinking first yields a new file: a program still running from the old one could not be
  // opened for writing.
  QFile::remove(path);
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
  out.close();
  ::chmod(path.toUtf8().constData(), mode);
}

// A copy of the stand-in answering version (or "none", "fail", "sleep").
void makeWorker(const QString& path, const std::string& version) {
  QFile in(kProbe);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QByteArray bytes = in.readAll();
  qsizetype at = bytes.indexOf("@@zumbrel-test-version@@");
  ASSERT_GE(at, 0);
  // The slot is 96 bytes and its marker takes 24, leaving 72 for the version. Filling all 72 with
  // NULs first wipes the longer text that may have stood there, and replacing like for like keeps
  // the program's size and offsets. A version must therefore fit in 72 bytes.
  QByteArray slot(96 - 24, '\0');
  slot.replace(0, qsizetype(version.size()), QByteArray::fromStdString(version));
  bytes.replace(at + 24, slot.size(), slot);
  writeBytes(path, bytes);
}

// What f writes on standard output.
std::string captureStdout(const std::function<void()>& f) {
  // The redirection works on descriptor 1, below stdio. Text buffered earlier is flushed first so
  // it stays out of the file, and f's own text is flushed before the descriptor is put back.
  std::fflush(stdout);
  char name[] = "/tmp/bundle-out-XXXXXX";
  int fd = ::mkstemp(name);
  int saved = ::dup(1);
  ::dup2(fd, 1);
  f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  // Opened again by name because fd shares its offset with the redirected output and stands at the
  // end.
  std::ifstream in(name);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  ::close(fd);
  ::unlink(name);
  return out;
}

// Gives each test a temporary folder holding both sides: "prefix" plays the bundle and "data" the
// user's data folder, which the code finds through XDG_DATA_HOME. SetUp() only names these
// folders, so a test can also start without them.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
  }
  // Setting the bundle directory keeps the search away from the test program's own folder.
  ZumbrelWorkerBundle bundle() { return {"ambervale-worker", "ambervale/bin", {}, true, dir.path() + "/prefix"}; }
  QString carried() { return dir.path() + "/prefix/ambervale-worker"; }
  QString copy() { return dir.path() + "/data/ambervale/bin/ambervale-worker"; }
  QTemporaryDir dir;
};

// Walks the replacement rules in order, checking for each the resulting bytes, the exact output
// and what is left in the folder. Exact output shows which rule decided, as several end in the
// same copy.
TEST_F(BundleTest, ChoosesTheCopyByVersionThenDigest) {
  enum class Disk { none, tooSmall, script, worker };
  struct Case {
    const char* label;
    std::string inBundle;
    Disk disk;
    std::string onDisk;
    bool replaced;
    std::string note;  // the rule's line, "" for none
  };
  // The version pairs are picked so that text order would fail: 1.2.10 must beat 1.2.9, and "v1.2"
  // must equal "1.2.0". "none" and "fail" both count as no version but differ in bytes, while two
  // "none" workers are identical and are kept before either is run.
  std::vector<Case> cases{
      {"no copy yet", "1.0.0", Disk::none, "", true, "no worker on disk yet"},
      {"1023 bytes", "1.0.0", Disk::tooSmall, "", true, "the worker on disk is unusable, replacing it"},
      {"a script", "1.0.0", Disk::script, "", true, "the worker on disk is unusable, replacing it"},
      {"newer in the bundle", "1.2.10", Disk::worker, "1.2.9", true, "bundled worker 1.2.10 is newer than 1.2.9 on disk"},
      {"older in the bundle", "1.2.9", Disk::worker, "1.2.10", false, ""},
      {"same version", "v1.2", Disk::worker, "1.2.0", false, ""},
      {"only the copy has one", "none", Disk::worker, "2.0", false,
       "the bundled worker predates -version, keeping the one on disk"},
      {"only the bundle has one", "2.0", Disk::worker, "fail", true, "the worker on disk predates -version"},
      {"neither, identical", "none", Disk::worker, "none", false, ""},
      {"neither, different", "none", Disk::worker, "fail", true, "neither worker reports a version and they differ"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, so a copy made by the previous one cannot decide the
    // next.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    makeWorker(carried(), c.inBundle);
    // 4 + 1019 = 1023 bytes with the right magic, so size alone makes it unusable. The script
    // below is over 2000 bytes, so there it is the magic that fails.
    if (c.disk == Disk::tooSmall) writeBytes(copy(), QByteArray("\x7f" "ELF", 4) + QByteArray(1019, 'x'));
    if (c.disk == Disk::script) writeBytes(copy(), "#!/bin/sh\necho 9.9.9\n" + QByteArray(2000, '#'));
    if (c.disk == Disk::worker) makeWorker(copy(), c.onDisk);
    // Stays empty when there is no copy yet; it is compared only in cases that keep the copy.
    QByteArray before;
    if (QFile f(copy()); f.open(QIODevice::ReadOnly)) before = f.readAll();

    std::expected<QString, ZumbrelWorkerBundleError> got;
    std::string out = captureStdout([&] { got = bundle().prepare(); });
    ASSERT_TRUE(got) << got.error().description().toStdString();
    EXPECT_EQ(*got, copy());
    QFile f(copy());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QFile b(carried());
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    QByteArray now = f.readAll();
    EXPECT_EQ(now, c.replaced ? b.readAll() : before);
    std::string want = c.note.empty() ? "" : "zumbrel: " + c.note + "\n";
    want += c.replaced ? "zumbrel: copied the worker from the bundle to " + copy().toStdString() + "\n"
                       : "zumbrel: using the worker already on disk: " + copy().toStdString() + "\n";
    EXPECT_EQ(out, want);
    struct stat st {};
    ASSERT_EQ(::stat(copy().toUtf8().constData(), &st), 0);
    // A kept copy has whatever mode the test gave it, so the mode is checked after a replacement
    // only.
    if (c.replaced) {
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    // Hidden files are counted because the temporary's name begins with a dot.
    EXPECT_EQ(QDir(dir.path() + "/data/ambervale/bin").entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary left beside the copy";
  }
}

TEST_F(BundleTest, ACopyOfTheBundlesVeryBytesIsKeptWithoutRunningEither) {
  // Workers that hang on -version: a run of either would take its 5 seconds.
  makeWorker(carried(), "sleep");
  makeWorker(copy(), "sleep");
  QElapsedTimer t;
  t.start();
  std::expected<QString, ZumbrelWorkerBundleError> got;
  std::string out = captureStdout([&] { got = bundle().prepare(); });
  // One hanging version run takes at least 5000 ms, so finishing under 4900 shows that neither
  // worker was started.
  EXPECT_LT(t.elapsed(), 4900) << "a version run was made";
  ASSERT_TRUE(got);
  EXPECT_EQ(out, "zumbrel: using the worker already on disk: " + copy().toStdString() + "\n");
}

TEST_F(BundleTest, UsableMeansAnElfFileOfAtLeast1024Bytes) {
  struct Case {
    QByteArray bytes;
    bool usable;
  };
  QByteArray elf("\x7f" "ELF", 4);
  // The first two rows sit on either side of the limit, 4 + 1019 = 1023 and 4 + 1020 = 1024 bytes.
  // The third is large enough, so its leading bytes alone rule it out.
  for (auto& [bytes, usable] : std::vector<Case>{{elf + QByteArray(1019, 0), false},
                                                 {elf + QByteArray(1020, 0), true},
                                                 {QByteArray("\xcf\xfa\xed\xfe", 4) + QByteArray(2000, 0), false},
                                                 {QByteArray(), false}}) {
    SCOPED_TRACE(bytes.size());
    writeBytes(dir.path() + "/f", bytes);
    EXPECT_EQ(ZumbrelWorkerBundle::isUsable(dir.path() + "/f"), usable);
  }
  EXPECT_FALSE(ZumbrelWorkerBundle::isUsable(dir.path() + "/missing"));
}

TEST_F(BundleTest, ComparesDottedVersions) {
  struct Case {
    const char *a, *b;
    std::strong_ordering want;
  };
  // The later rows pin down odd input: an empty piece is dropped, "2-beta3" joins to 23, numerals
  // of another script count as 0, and so does a 20-digit number, which does not fit in 64 bits.
  for (auto [a, b, want] : {Case{"1.2.10", "1.2.9", std::strong_ordering::greater},
                            Case{"1.2.9", "1.2.10", std::strong_ordering::less},
                            Case{"v1.2", "1.2.0", std::strong_ordering::equal},
                            Case{"1..2", "1.2", std::strong_ordering::equal},
                            Case{"1.2-beta3", "1.23", std::strong_ordering::equal},
                            Case{"\u0661.\u0662", "0.0", std::strong_ordering::equal},
                            Case{"99999999999999999999", "0", std::strong_ordering::equal}}) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(ZumbrelWorkerBundle::compare(QString::fromUtf8(a), QString::fromUtf8(b)), want);
  }
}

TEST_F(BundleTest, AHangingWorkerCountsAsNoVersionAndIsReaped) {
  makeWorker(dir.path() + "/hangs", "sleep");
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(ZumbrelWorkerBundle::version(dir.path() + "/hangs"));
  // The lower bound shows that the time limit ended the run; the upper one leaves room for the 500
  // ms grace period and a slow machine.
  EXPECT_GE(t.elapsed(), 4900);
  EXPECT_LT(t.elapsed(), 9000);
  // No child of ours is left, running or unreaped.
  QDir proc("/proc");
  for (const auto& pid : proc.entryList(QDir::Dirs)) {
    QFile stat("/proc/" + pid + "/stat");
    // A process may end between the listing and the open, and some folders in /proc have no such
    // file.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    QByteArray line = stat.readAll();
    // The second field is the program name in brackets, which may itself hold spaces or brackets,
    // so parsing starts after the last one. From there, field 0 is the state and field 1 the
    // parent's pid.
    qsizetype close = line.lastIndexOf(')');
    if (close < 0) continue;
    auto fields = line.mid(close + 2).split(' ');
    if (fields.size() > 1 && fields[1].toLongLong() == ::getpid()) ADD_FAILURE() << "child " << pid.toStdString() << " left";
  }
  // The leading space and the line ends are trimmed away, leaving "3.1.4".
  makeWorker(dir.path() + "/prints", " 3.1.4\n");
  EXPECT_EQ(ZumbrelWorkerBundle::version(dir.path() + "/prints"), QString("3.1.4"));
  makeWorker(dir.path() + "/fails", "fail");
  EXPECT_FALSE(ZumbrelWorkerBundle::version(dir.path() + "/fails"));
  EXPECT_FALSE(ZumbrelWorkerBundle::version(dir.path() + "/missing"));
}

TEST_F(BundleTest, RemovesSupersededWorkersButNeverTheCurrentOne) {
  makeWorker(carried(), "1.0.0");
  makeWorker(copy(), "1.0.0");
  makeWorker(dir.path() + "/data/ambervale/bin/old-worker", "0.9");
  auto b = bundle();
  // One name is present, one is the current worker and one does not exist. Only the first may be
  // removed and noted, which the exact output below confirms.
  b.supersededNames = {"old-worker", "ambervale-worker", "absent-worker"};
  std::string out = captureStdout([&] { ASSERT_TRUE(b.prepare()); });
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/data/ambervale/bin/old-worker"));
  EXPECT_TRUE(QFileInfo::exists(copy()));
  EXPECT_EQ(out, "zumbrel: removed superseded worker: old-worker\nzumbrel: using the worker already on disk: " +
                     copy().toStdString() + "\n");
}

TEST_F(BundleTest, TheFoldersItMakesAreTheUsersAlone) {
  // With this mask, folders made with the usual 0777 would come out as 0755, so finding 0700 shows
  // that the code asks for it. None of the three folders exists before prepare().
  const mode_t mask = ::umask(022);
  auto b = bundle();
  makeWorker(carried(), "1.0.0");
  ASSERT_TRUE(b.prepare());
  for (const QString& folder : {dir.path() + "/data", dir.path() + "/data/ambervale", dir.path() + "/data/ambervale/bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
  }
  ::umask(mask);
}

TEST_F(BundleTest, ReportsWhatKeepsItFromCopying) {
  auto b = bundle();
  // Nothing has been put in the prefix yet, so the search for the bundled worker fails first.
  EXPECT_EQ(b.prepare().error().description(), "no worker named ambervale-worker in the application bundle");
  EXPECT_FALSE(b.bundledVersion());
  makeWorker(carried(), "1.0.0");
  EXPECT_EQ(b.bundledVersion(), QString("1.0.0"));
  // A plain file in the middle of the path makes the mkdir below it fail. The error names the
  // whole folder, and since the reason after it is the system's wording, only the beginning is
  // compared.
  writeBytes(dir.path() + "/data/ambervale", "a file where the folder goes");
  auto e = b.prepare().error();
  EXPECT_EQ(e.kind, ZumbrelWorkerBundleError::Kind::cannotCreateDirectory);
  EXPECT_EQ(e.description().toStdString().rfind("cannot create " + (dir.path() + "/data/ambervale/bin").toStdString() + ": ", 0), 0u)
      << e.description().toStdString();
  QFile::remove(dir.path() + "/data/ambervale");
  // Long enough to pass the size check, so the magic is what fails. That happens on the temporary
  // file, which is why no copy exists afterwards.
  writeBytes(carried(), QByteArray(4000, 'x'));  // not an executable
  auto r = b.restoreFromBundle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "the worker copied to " + copy() + " does not look executable");
  EXPECT_FALSE(QFileInfo::exists(copy()));
}

// One thread keeps starting the copy while the other replaces it 20 times. A half-written file, or
// one still open for writing, would fail to start or to answer, and version() would then give
// something other than 2.0.0.
TEST_F(BundleTest, ARunningWorkerNeverSeesAHalfWrittenCopy) {
  makeWorker(carried(), "2.0.0");
  auto b = bundle();
  ASSERT_TRUE(b.restoreFromBundle());
  std::atomic<bool> done{false};
  std::atomic<int> runs{0}, bad{0};
  std::thread runner([&] {
    while (!done) {
      auto v = ZumbrelWorkerBundle::version(copy());
      ++runs;
      if (v != QString("2.0.0")) ++bad;
    }
  });
  // Keeps the 20 notes out of the test's output; the version runs are read through pipes of their
  // own and are not affected.
  captureStdout([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(b.restoreFromBundle());
  });
  while (runs < 5) std::this_thread::yield();
  // At least five runs have finished by now, so a count of zero bad ones rests on real starts even
  // if the copying was quick.
  done = true;
  runner.join();
  EXPECT_EQ(bad.load(), 0) << "of " << runs.load() << " runs";
}

}  // namespace
}  // namespace ambervale::client
