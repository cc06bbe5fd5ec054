/*
 * Tests a settings store kept in an INI-style file. Registered defaults answer reads but never
 * reach the file, stored values hide them until removed, and typed values survive a write and a
 * reopen. Text written by hand converts through the typed getters, and each real change emits
 * valueChanged. Later tests cover the stored count: incrementInteger must see another process's
 * change to the file, and leftover lock and scratch files are cleared before writing, more
 * cautiously on a disk other machines share. Each test uses its own newly named file, so no state
 * carries from one test to the next.
 */
#include "platform/UserDefaults.h"

#include "platform/LockFiles.h"
#include "platform/TemporaryNames.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>

using platform::UserDefaults;

namespace {
// A random UUID gives each test a file that no earlier run or test used, so the file starts absent
// and starts empty of values.
QString freshIni()
{
    return testsupport::scratchDir() + "/defaults-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".conf";
}
QByteArray fileText(const QString &path)
{
    QFile file(path);
    // An empty array when the file can't be opened (not yet written, say) makes the later contains
    // checks fail instead of erroring.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(PlatformUserDefaults, RegisteredValuesAnswerButAreNeverWritten)
{
    const QString path = freshIni();
    {
        UserDefaults defaults(path);
        defaults.registerDefaults({{"ExportFixWidth", 800}, {"IncludeImageInTemplate", false}});
        EXPECT_EQ(defaults.integerForKey("ExportFixWidth"), 800);
        EXPECT_FALSE(defaults.hasStoredValue("ExportFixWidth"));
        defaults.setInteger("ExportFixHeight", 600);
        // Forces the write while the store still exists; the file is read only after the block
        // ends.
        defaults.synchronize();
    }
    const QByteArray text = fileText(path);
    EXPECT_TRUE(text.contains("ExportFixHeight"));
    // Only the set key was written; registered values live in memory alone.
    EXPECT_FALSE(text.contains("ExportFixWidth"));
    EXPECT_FALSE(text.contains("IncludeImageInTemplate"));

    UserDefaults reopened(path);
    EXPECT_EQ(reopened.integerForKey("ExportFixHeight"), 600);
    // The reopened store has no registrations of its own, so the earlier instance's default is
    // simply absent and reads as an invalid QVariant.
    EXPECT_FALSE(reopened.objectForKey("ExportFixWidth").isValid());
}

TEST(PlatformUserDefaults, StoredValueHidesRegisteredUntilRemoved)
{
    UserDefaults defaults(freshIni());
    defaults.registerDefaults({{"Mode", 3}});
    defaults.setInteger("Mode", 5);
    EXPECT_EQ(defaults.integerForKey("Mode"), 5);
    // Removal uncovers the registered 3 again, since setting 5 never altered what
    // registeredDefaults holds.
    defaults.removeObject("Mode");
    EXPECT_EQ(defaults.integerForKey("Mode"), 3);
    EXPECT_EQ(defaults.registeredDefaults().value("Mode").toInt(), 3);
}

TEST(PlatformUserDefaults, BoolConversions)
{
    UserDefaults defaults(freshIni());
    defaults.registerDefaults({{"yesText", "YES"}, {"trueText", "true"}, {"noText", "NO"}, {"one", 1},
                               {"zero", 0}, {"half", 0.5}, {"numberText", "2"}, {"zeroText", "0"},
                               {"other", "maybe"}, {"lowerYes", "yes"}});
    // Text counts as true for YES, yes or true, and as false for NO or other words.
    EXPECT_TRUE(defaults.boolForKey("yesText"));
    EXPECT_TRUE(defaults.boolForKey("lowerYes"));
    EXPECT_TRUE(defaults.boolForKey("trueText"));
    EXPECT_FALSE(defaults.boolForKey("noText"));
    EXPECT_TRUE(defaults.boolForKey("one"));
    EXPECT_FALSE(defaults.boolForKey("zero"));
    // Numbers count as true when nonzero, so 0.5 is true.
    EXPECT_TRUE(defaults.boolForKey("half"));
    // Numeric text is judged by its number: "2" is true, "0" is false.
    EXPECT_TRUE(defaults.boolForKey("numberText"));
    EXPECT_FALSE(defaults.boolForKey("zeroText"));
    EXPECT_FALSE(defaults.boolForKey("other"));
    // A key with neither a stored nor a registered value reads as false.
    EXPECT_FALSE(defaults.boolForKey("missing"));
    // Text read as an integer follows the same rule as a bool, so "YES" gives 1.
    EXPECT_EQ(defaults.integerForKey("yesText"), 1);
}

TEST(PlatformUserDefaults, TypedValuesSurviveTheFile)
{
    const QString path = freshIni();
    const QVariantMap dictionary{{"a", 1}, {"b", QVariantList{"x", 2.5}}};
    {
        UserDefaults defaults(path);
        defaults.setBool("Flag", true);
        defaults.setBool("Off", false);
        defaults.setDouble("Ratio", 0.25);
        // 1 << 40 is 1099511627776, past 32 bits, so it only reads back intact if the integer is
        // kept at 64 bits.
        defaults.setInteger("Big", 1LL << 40);
        defaults.setObject("Names", QStringList{"One", "Two"});
        defaults.setObject("Dict", dictionary);
        // The blob holds a zero byte and 0xff, so it must round-trip byte for byte rather than as
        // text.
        defaults.setObject("Blob", QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.boolForKey("Flag"));
    EXPECT_FALSE(defaults.boolForKey("Off"));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("Ratio"), 0.25);
    EXPECT_EQ(defaults.integerForKey("Big"), 1LL << 40);
    EXPECT_EQ(defaults.stringForKey("Big"), "1099511627776");
    EXPECT_EQ(defaults.arrayForKey("Names"), (QVariantList{"One", "Two"}));
    EXPECT_EQ(defaults.dictionaryForKey("Dict"), dictionary);
    EXPECT_EQ(defaults.dataForKey("Blob"), QByteArray("\x00\x01\xff", 3));
    // Asking for the wrong kind answers empty, not garbage.
    EXPECT_TRUE(defaults.arrayForKey("Dict").isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey("Names").isEmpty());
    EXPECT_TRUE(defaults.stringForKey("Dict").isEmpty());
}

TEST(PlatformUserDefaults, HandWrittenFileReadsThroughTheGetters)
{
    // What another process (or an older version) left in the file is text.
    const QString path = freshIni();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Values without type markers, so each one reads back as a QString and the getters must
        // convert it.
        file.write("[General]\nFlag=true\nOld=YES\nNo=NO\nLaunches=7\nRatio=2.5\nName=Frame One\n");
    }
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.objectForKey("Flag").typeId(), QMetaType::QString);
    EXPECT_TRUE(defaults.boolForKey("Flag"));
    EXPECT_TRUE(defaults.boolForKey("Old"));
    EXPECT_FALSE(defaults.boolForKey("No"));
    EXPECT_EQ(defaults.integerForKey("Launches"), 7);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("Ratio"), 2.5);
    // "2.5" read as an integer is cut to 2.
    EXPECT_EQ(defaults.integerForKey("Ratio"), 2);
    EXPECT_EQ(defaults.stringForKey("Name"), "Frame One");
    // Text that isn't a number reads as integer 0.
    EXPECT_EQ(defaults.integerForKey("Name"), 0);
}

TEST(PlatformUserDefaults, ChangesAreAnnounced)
{
    UserDefaults defaults(freshIni());
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    defaults.setInteger("Launches", 1);
    defaults.removeObject("Launches");
    defaults.removeObject("Launches"); // nothing stored: nothing changes
    defaults.setObject("Other", QVariant()); // invalid value removes, nothing there either
    // Only the set and the first removal changed anything, so two signals.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "Launches");
}

TEST(PlatformUserDefaults, StandardLivesInTheConfigFolder)
{
    UserDefaults &standard = UserDefaults::standard();
    // Each call returns the one same instance.
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(standard.filePath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                       + "/Kantelo/Kantelo.conf");
    // This holds only when the test run's XDG_CONFIG_HOME names the generic config location that
    // QStandardPaths reports.
    EXPECT_TRUE(standard.filePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

TEST(PlatformUserDefaults, ACountSeesAnotherProgramsCountMadeInTheSameTickOfTheClock)
{
    const QString path = freshIni();
    UserDefaults defaults(path);
    defaults.setInteger("Launches", 1);
    // Another program counted to 5 just after: the file keeps its size and,
    // within one tick of the file system's clock, its time.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QByteArray text = fileText(path);
    ASSERT_TRUE(text.contains("Launches=1\n"));
    // Both counts are one digit long, so the file's size is unchanged.
    text.replace("Launches=1\n", "Launches=5\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size());
    file.close();
    // Index 0 is the access time and index 1 the modification time; restoring both makes the file
    // look untouched by size and time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    // The increment must still read 5 and write 6, though size and times match what this store
    // last wrote.
    EXPECT_EQ(defaults.incrementInteger("Launches"), 6);
    EXPECT_TRUE(fileText(path).contains("Launches=6\n"));
}

// A count's lock or a scratch copy that a process has open is a live run's,
// though empty: left as it is.
TEST(PlatformUserDefaults, ACountsLockOrCopyAProcessHasOpenIsLeft)
{
    const QString path = freshIni();
    QFile lock(path + ".count"), copy(path + ".read-Live12"), left(path + ".read-Left34");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && copy.open(QIODevice::WriteOnly) && left.open(QIODevice::WriteOnly));
    left.close();
    // The lock is still open in this process, so it must be kept.
    platform::LockFiles::clearAbandoned(lock.fileName());
    EXPECT_TRUE(lock.exists());
    lock.close();
    UserDefaults defaults(path);
    // No count was stored, so the first increment gives 1.
    EXPECT_EQ(defaults.incrementInteger("Launches"), 1);
    // Once closed, the count's lock and the closed copy are both gone after the increment, while
    // the copy still held open survives.
    EXPECT_FALSE(lock.exists() || left.exists());
    EXPECT_TRUE(copy.exists());
}

// QSettings' own lock and the lock QLockFile removes a dead holder's under,
// left empty by a run that ended as it made them, go before the settings
// are written (else every write waits until they are 30 s old).
TEST(PlatformUserDefaults, SettingsLocksLeftEmptyGoBeforeTheFirstWrite)
{
    const QString path = freshIni();
    QFile lock(path + ".lock"), taking(path + ".lock.rmlock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && taking.open(QIODevice::WriteOnly));
    lock.close();
    taking.close();
    // Constructing the store alone must clear them, before any write.
    UserDefaults defaults(path);
    EXPECT_FALSE(lock.exists() || taking.exists());
}

// On a disk other machines share, a lock naming no holder or a scratch
// copy, though no process here has it, may be a live run's there in the
// moment before it locks or opens it: left until it is older than any run
// keeps one. A lock that names its holder is QLockFile's to judge.
TEST(PlatformUserDefaults, OnADiskOtherMachinesShareOnlyOldLocksAndCopiesGo)
{
    const QString path = freshIni();
    QFile young(path + ".young"), old(path + ".old"), named(path + ".named"), youngCopy(path + ".read-Young1"),
        oldCopy(path + ".read-Old234");
    for (QFile *file : {&young, &old, &named, &youngCopy, &oldCopy})
        ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    // Text that names a holder, unlike the other locks, which stay empty.
    named.write("4242\nKantelo\nelsewhere\n");
    // UTIME_OMIT leaves the access time alone; the modification time goes back one hour.
    const timespec longAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60 * 60, 0}};
    for (QFile *file : {&old, &named, &oldCopy}) {
        // Without the flush, named's buffered text could be written after futimens and move its
        // time back to now.
        file->flush();
        ASSERT_EQ(::futimens(file->handle(), longAgo), 0);
    }
    for (QFile *file : {&young, &old, &named, &youngCopy, &oldCopy})
        file->close();
    struct stat st {};
    // The device of the scratch folder, to be treated as one that other machines share.
    ASSERT_EQ(::stat(QFile::encodeName(path + ".old").constData(), &st), 0);
    struct Shared {
        explicit Shared(dev_t device) { platform::TemporaryNames::treatAsShared(device); }
        // The destructor undoes the setting even when an ASSERT returns early, so later tests see
        // the disk as ordinary again.
        ~Shared() { platform::TemporaryNames::treatAsShared(dev_t(-1)); }
    } shared(st.st_dev);
    for (QFile *file : {&young, &old, &named})
        platform::LockFiles::clearAbandoned(file->fileName());
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.incrementInteger("Launches"), 1);
    EXPECT_TRUE(young.exists() && named.exists() && youngCopy.exists());
    // Only the hour-old empty lock and the hour-old copy go; the named lock stays, old as it is.
    EXPECT_FALSE(old.exists() || oldCopy.exists());
}
