// The command-line run as a user starts it: the real program in a process of
// its own, with settings, data and runtime folders of its own.
#include "CommandLineTestSupport.h"
#include "support/ImagingTools.h"

#include "design/KTTemplate.h"
#include "platform/imaging/ColorMatch.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/PsdReader.h"
#include "platform/objectstore/SqliteDatabase.h"
#include "platform/objectstore/SqliteStatement.h"
#include "platform/ui/SingleInstance.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QtEndian>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <zlib.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

using apptest::CommandLineRun;
using apptest::Outcome;

// A built-in design must rewrite the photo in place and end the process by itself. The photo must
// keep its JPEG type and Exif date, grow in both sides, and leave no file beside it. No paths may
// reach an instance already listening, and the settings must gain "Launches" but not the
// newsletter counter.
TEST_F(CommandLineRun, ABuiltInDesignFramesThePhotoInPlaceAndQuits)
{
    const QString photo = apptest::writePhoto(apptest::freshDir(), "holiday.jpg", QSize(800, 600));
    QProcess exiftool;
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-DateTimeOriginal=2021:05:06 07:08:09", photo});
    ASSERT_TRUE(exiftool.waitForFinished(testsupport::kHangGuardMs));
    ASSERT_EQ(exifDate(photo), "2021:05:06 07:08:09");
    // The digest taken here is compared after the run: a different digest shows the file was
    // rewritten.
    const QByteArray before = digest(photo);

    // An instance already running for this user is left out of it.
    QDir().mkpath(*home + "/runtime");
    // The listener's name joins the runtime folder under the test's home with the user's uid. Any
    // paths sent to it are collected in handedOver, which must stay empty.
    platform::SingleInstance running(*home + "/runtime/com.velmoorsoft.Kantelo3-" + QString::number(getuid()));
    ASSERT_TRUE(running.listen());
    QStringList handedOver;
    QObject::connect(&running, &platform::SingleInstance::filesReceived,
                     [&](const QStringList &paths) { handedOver << paths; });

    // The design name is passed wrapped in literal double quotes. Other tests pass it bare, so the
    // run must accept both spellings as the same design.
    const Outcome run = kantelo({"-template=\"Gallery White\"", "-process", photo});
    EXPECT_TRUE(handedOver.isEmpty());
    // If the run is not finished, the exit code and errors below mean nothing, so this stops the
    // test first.
    ASSERT_TRUE(run.finished) << "the program quits by itself";
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("ERROR:")) << run.errors.toStdString();

    EXPECT_NE(digest(photo), before);
    QImageReader reader(photo);
    EXPECT_EQ(reader.format(), QByteArray("jpeg")) << "the photo keeps its own type";
    // Frames add a border, so both sides must exceed the 800 × 600 that writePhoto made.
    const QSize framed = reader.size();
    EXPECT_GT(framed.width(), 800);
    EXPECT_GT(framed.height(), 600);
    EXPECT_EQ(exifDate(photo), "2021:05:06 07:08:09");
    EXPECT_FALSE(QFileInfo::exists(photo + ".tmp")) << "nothing is left beside the photo";
    // The whole folder is listed, not only ".tmp", so a leftover under any other name also fails
    // the check.
    EXPECT_EQ(QDir(QFileInfo(photo).path()).entryList(QDir::Files), QStringList{"holiday.jpg"});

    // The run counted no launch towards the newsletter offer, which it skips.
    QSettings settings(*home + "/config/Kantelo/Kantelo.conf", QSettings::IniFormat);
    EXPECT_TRUE(settings.contains("Launches"));
    EXPECT_FALSE(settings.contains("Launches-SubscribeToNewsletter"));
}

// A non-numeric OutputImageQuality must not stop the run. It must warn exactly once, naming the
// key and the bad value, and the JPEG must come out at quality 90.
TEST_F(CommandLineRun, AnUnusableQualitySettingFramesAtTheFactoryQualityAndSaysSoOnce)
{
    const QString profile = apptest::freshDir();
    QDir().mkpath(profile + "/config/Kantelo");
    QFile settings(profile + "/config/Kantelo/Kantelo.conf");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The INI text is written by hand so that the stored value is exactly the text "abc" under
    // [General].
    settings.write("[General]\nOutputImageQuality=abc\n");
    settings.close();
    const QString photo = apptest::writePhoto(apptest::freshDir(), "quality.jpg", QSize(400, 300));

    // The second argument gives the run this profile folder in place of the fixture's home, so it
    // reads the settings written above.
    const Outcome run = kantelo({"-template=\"Gallery White\"", "-process", photo}, profile);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // Exactly one "Warning: " is required: a value read more than once must still be reported only
    // once.
    EXPECT_EQ(run.errors.count("Warning: "), 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("OutputImageQuality “abc”")) << run.errors.toStdString();
    // identify's %Q reports the quality the JPEG was saved at, which must be the factory 90.
    const testsupport::ProgramRun quality = testsupport::runProgram("/usr/bin/identify", {"-format", "%Q", photo});
    EXPECT_EQ(QString::fromUtf8(quality.out).trimmed(), "90");
}

// What a photo says is shown, never obeyed: its escapes would retitle and colour the terminal.
TEST_F(CommandLineRun, ControlCharactersFromThePhotoReachTheTerminalAsText)
{
    const QString photo = apptest::writePhoto(apptest::freshDir(), "escapes.jpg", QSize(400, 300));
    // Exiv2 is set up through the program's own support before its ImageFactory is used in the
    // test process.
    platform::initializeExiv2();
    const auto image = Exiv2::ImageFactory::open(photo.toStdString());
    // The Make holds escape sequences and BEL, plus U+009B, a control code above ASCII.
    image->exifData()["Exif.Image.Make"] = std::string("CASIO\x1b]2;retitled\x07\x1b[31mred\u009b");
    // A preview the run says it leaves out, naming the make.
    const Exiv2::DataValue bytes(reinterpret_cast<const Exiv2::byte *>(QByteArray(300, '\xff').constData()), 300);
    // A Casio2 preview tag makes the run print a line about the maker note, and that line includes
    // the make text.
    image->exifData().add(Exiv2::ExifKey("Exif.Casio2.PreviewImage"), &bytes);
    image->writeMetadata();
    const Outcome run = kantelo({"-template=Classic Walnut", "-process", photo});
    // Each control must appear as a backslash escape: ESC as \x1b, BEL as \x07 and U+009B as \x9b.
    EXPECT_TRUE(run.errors.contains("CASIO\\x1b]2;retitled\\x07\\x1b[31mred\\x9b maker note"));
    EXPECT_FALSE(std::any_of(run.errors.begin(), run.errors.end(), [](QChar c) { return c < ' ' && c != '\n'; }));
}

// A path is printed as it is: its spaces of every kind as they are, its
// line breaks and tabs as escapes rather than spaces, and a turn of the
// text's direction shown rather than obeyed, which would show it reversed.
TEST_F(CommandLineRun, PathsArePrintedAsTheyAreTheirControlsAndTurnsShown)
{
    // The folder name holds two ASCII spaces, a no-break space and an ideographic space, all of
    // which must print unchanged.
    const QString folder = apptest::freshDir() + QStringLiteral("/two  spaces\u00a0\u3000");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file name holds a tab, a carriage return, a line feed and two direction controls.
    const QString photo = folder + QStringLiteral("/t\tc\rn\n\u202egpj\u2066.jpg");
    QFile file(photo);
    // The file starts with JPEG's SOI and APP0 markers but holds no picture. The run fails on it,
    // and its error line is where the path is checked.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("\xff\xd8\xff\xe0 no picture") > 0);
    file.close();
    const Outcome run = kantelo({"-template=Classic Walnut", "-process", photo});
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(folder + QStringLiteral("/t\\tc\\rn\\n\\u202egpj\\u2066.jpg”")))
        << run.errors.toStdString();
}

// Each kind of failure must give a reason and a non-zero exit, and must leave the file's bytes as
// they were.
TEST_F(CommandLineRun, FailuresSayWhyExitNonZeroAndLeaveThePhotoAlone)
{
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "keep.jpg", QSize(800, 600));
    const QByteArray before = digest(photo);

    const Outcome unknown = kantelo({"-template=No Such Design", "-process", photo});
    // A finished run shows the unknown design was reported on stderr rather than by a dialog
    // waiting for an answer.
    ASSERT_TRUE(unknown.finished) << "no alert waits for an answer";
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(unknown.errors.contains("ERROR: Template named 'No Such Design' not found"))
        << unknown.errors.toStdString();
    EXPECT_EQ(digest(photo), before);

    const QString damaged = dir + "/damaged.jpg";
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 24 bytes of JPEG-like start, then 3000 filler bytes, so the file has a JPEG's start but
        // no decodable picture.
        file.write(QByteArray("\xff\xd8\xff\xe0 this is no picture", 24) + QByteArray(3000, '\x11'));
    }
    const QByteArray damagedBefore = digest(damaged);
    const Outcome undecodable = kantelo({"-template=Baroque", "-process", damaged});
    ASSERT_TRUE(undecodable.finished);
    EXPECT_NE(undecodable.exitCode, 0);
    // One error line and the file's own name are required, not a generic decode failure.
    EXPECT_EQ(undecodable.errorLines(), 1) << undecodable.errors.toStdString();
    EXPECT_TRUE(undecodable.errors.contains(damaged)) << "names the file";
    EXPECT_EQ(digest(damaged), damagedBefore);
    // A folder passed as the photo must be refused by name.
    const Outcome folder = kantelo({"-template=Baroque", "-process", dir});
    EXPECT_NE(folder.exitCode, 0);
    EXPECT_TRUE(folder.errors.contains("because it is a folder")) << folder.errors.toStdString();
    // A FIFO with a photo's suffix. A blocking read would wait for a writer that never comes, so
    // the run must refuse it as not a photo file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.jpg").constData(), 0600), 0);
    const Outcome pipe = kantelo({"-template=Baroque", "-process", dir + "/pipe.jpg"});
    EXPECT_NE(pipe.exitCode, 0);
    EXPECT_TRUE(pipe.errors.contains("not a photo file")) << pipe.errors.toStdString();
    // Two links naming each other make opening either fail with ELOOP, which the run must put into
    // words.
    ASSERT_EQ(::symlink("loop-b.jpg", QFile::encodeName(dir + "/loop-a.jpg").constData()), 0);
    ASSERT_EQ(::symlink("loop-a.jpg", QFile::encodeName(dir + "/loop-b.jpg").constData()), 0);
    const Outcome loop = kantelo({"-template=Baroque", "-process", dir + "/loop-a.jpg"});
    EXPECT_NE(loop.exitCode, 0);
    EXPECT_TRUE(loop.errors.contains("symbolic links go round in a loop")) << loop.errors.toStdString();

    // A file-size limit fails the write, which the run reports.
    const QString big = dir + "/noise.jpg";
    // A multiplicative mix of x and y gives each pixel an unrelated value. The JPEG therefore
    // compresses poorly and is large enough for the size cap below.
    QImage noise(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            row[x] = quint32(y * 2654435761u + x * 40503u) * 2246822519u;
    }
    ASSERT_TRUE(noise.save(big, "JPEG", 90));
    const QByteArray bigBefore = digest(big);
    // Half the source's size: since framing only enlarges the picture, writing the result must
    // pass the cap. For example, a 4,000,000-byte noise.jpg caps writes at 2,000,000 bytes.
    const rlim_t cap = rlim_t(QFileInfo(big).size() / 2); // the framed photo is larger than the photo
    // The third argument runs in the child before the program starts. It lowers only the soft
    // file-size limit and keeps the hard one.
    const Outcome limited = kantelo({"-template=Baroque", "-process", big}, QString(), [cap] {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = cap;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // Passing the limit raises SIGXFSZ, which by default kills the process. Exit code 1 shows the
    // run survived it and reported the failure.
    EXPECT_EQ(limited.exitCode, 1) << "not killed by SIGXFSZ";
    EXPECT_EQ(limited.errorLines(), 1) << limited.errors.toStdString();
    EXPECT_TRUE(limited.errors.contains("Couldn't write")) << limited.errors.toStdString();
    // The user's file size limit stopped it, not the disk.
    EXPECT_TRUE(limited.errors.contains("the file size limit: ulimit -f")) << limited.errors.toStdString();
    // After the failed write the photo's bytes must be unchanged.
    EXPECT_EQ(digest(big), bigBefore);

    // A type the program cannot write back is refused, the file untouched.
    const QString gif = dir + "/still.gif";
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    // Without a GIF writer in Qt, the file is written as BMP under the same name. Either way it is
    // a type the run is expected to refuse.
    ASSERT_TRUE(small.save(gif, "GIF") || small.save(gif, "BMP"));
    const QByteArray gifBefore = digest(gif);
    // Refused for its type alone, it is not read at all: a read would bring
    // its access time, set before its change, up to date.
    const timespec longAgo[2] = {{1, 0}, {0, UTIME_OMIT}};
    // utimensat takes the access time first, then the modification time. Access is set to one
    // second after the epoch, and UTIME_OMIT leaves the modification time as written.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(gif).constData(), longAgo, 0), 0);
    const Outcome unwritable = kantelo({"-template=Baroque", "-process", gif});
    struct stat gifState {};
    ASSERT_EQ(::stat(QFile::encodeName(gif).constData(), &gifState), 0);
    // The stat comes after the run, so an access time still at 1 shows the file was never read.
    EXPECT_EQ(gifState.st_atim.tv_sec, 1) << "not read before it was refused";
    ASSERT_TRUE(unwritable.finished);
    EXPECT_NE(unwritable.exitCode, 0);
    EXPECT_EQ(unwritable.errorLines(), 1) << unwritable.errors.toStdString();
    EXPECT_TRUE(unwritable.errors.contains("can't be framed in place")) << "refused before the render";
    EXPECT_TRUE(unwritable.errors.contains("Save a copy as JPEG, PNG or TIFF")) << "and what to do";
    EXPECT_EQ(digest(gif), gifBefore);

    // Without a design or a photo the run is refused at once, as is a file
    // that opens no photo of its own.
    QDir().mkpath(dir + "/Design.KTTemplate");
    // Three argument lists: no design, no path after -process, and a folder named as a design
    // package given as the photo.
    for (const QStringList &arguments : {QStringList{"-process", photo}, QStringList{"-template=Baroque", "-process"},
                                         QStringList{"-template=Baroque", "-process", dir + "/Design.KTTemplate"}}) {
        const Outcome usage = kantelo(arguments);
        ASSERT_TRUE(usage.finished);
        EXPECT_NE(usage.exitCode, 0);
        EXPECT_TRUE(usage.errors.contains("ERROR:")) << arguments.join(' ').toStdString();
    }
    // After all these refused runs, the first photo must still be untouched.
    EXPECT_EQ(digest(photo), before);
}

// Each damaged or unsupported photo must give exactly one line, starting "ERROR: ", with the words
// listed for it. Decoders' own warnings must not add lines.
TEST_F(CommandLineRun, ARefusedPhotoGivesItsOneErrorLineAloneAndWhatToSaveInstead)
{
    const QString dir = apptest::freshDir();
    // The helper writes the bytes under dir and returns the full path. A short write fails the
    // test but still yields the path.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir + '/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    };
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    // Five bytes past the SOF0 marker lie the two height bytes, after the segment length and the
    // precision. Zeroing them gives a picture with no height.
    jpeg.replace(jpeg.indexOf("\xff\xc0") + 5, 2, QByteArray(2, '\0')); // no height: Qt's reader warns
    QByteArray tiff;
    QBuffer tiffBuffer(&tiff);
    tiffBuffer.open(QIODevice::WriteOnly);
    picture.save(&tiffBuffer, "TIFF");
    QByteArray logL;
    QBuffer logLBuffer(&logL);
    logLBuffer.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_Grayscale8).save(&logLBuffer, "TIFF");
    // Photometric interpretation LogL, which libtiff reads only compressed as such.
    logL.replace(logL.indexOf(QByteArray("\x06\x01\x03\0\x01\0\0\0\x01\0", 10)) + 8, 2, "\x4c\x80");
    // Photoshop headers, all the reader looks at before it refuses.
    const auto psd = [](char depth, char mode) {
        // Only the depth byte and the mode byte vary between the two Photoshop refusals built from
        // this.
        return QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\x40\0\0\0\x40\0", 23) + depth + QByteArray(1, '\0') + mode
               + QByteArray(16, '\0');
    };
    // Damaged PNGs, whose errors libpng prints itself.
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        // A PNG chunk: a big-endian length of the data, the type, the data, then a CRC-32 over
        // type and data. The chunks are well formed, so each file's damage lies only where a case
        // puts it.
        QByteArray out = QByteArray(4, '\0') + type + data + QByteArray(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        // The CRC skips the four length bytes at the front and the four CRC bytes at the end.
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(out.constData() + 4), uInt(out.size() - 8))),
                     out.data() + out.size() - 4);
        return out;
    };
    const auto png = [&](char filter, int dataBytes, const QByteArray &before) {
        // 64 rows, each a filter byte followed by 192 bytes (64 pixels of three bytes), matching
        // the header in IHDR.
        const QByteArray rows = (filter + QByteArray(64 * 3, '\x50')).repeated(64);
        // before is inserted between IHDR and IDAT, which is how the stray IEND and the badly
        // named chunk get in.
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", QByteArray("\0\0\0\x40\0\0\0\x40\x08\x02\0\0\0", 13))
               + before + chunk("IDAT", qCompress(rows).mid(4).left(dataBytes)) + chunk("IEND", {});
    };
    // Drawn as it is decoded, its frame claiming half as many rows again as
    // its data holds, with a maker note that is a picture (it would stay
    // behind): the reason, and no word of a framed photo never written.
    QByteArray tall;
    QBuffer tallBuffer(&tall);
    tallBuffer.open(QIODevice::WriteOnly);
    // The 2400 × 1810 picture is undrawn, but only its size matters here.
    QImage(2400, 1810, QImage::Format_RGB32).save(&tallBuffer, "JPEG");
    tall[tall.indexOf("\xff\xc0") + 5] = char(2715 >> 8);
    // The height becomes 2715, which is 1810 + 905, half as many rows again as the data holds.
    // High byte and low byte sit at offsets 5 and 6 past the marker.
    tall[tall.indexOf("\xff\xc0") + 6] = char(2715 & 0xff);
    // The make, the Exif directory and the note, 600 bytes at 64.
    const QByteArray exif = QByteArray("\xff\xe1\x02\xa0" "Exif\0\0II*\0\x08\0\0\0\x02\0\x0f\x01\x02\0\x08\0\0\0\x26\0\0\0"
                                       "\x69\x87\x04\0\x01\0\0\0\x2e\0\0\0\0\0\0\0SAMSUNG\0\x01\0\x7c\x92\x07\0"
                                       "\x58\x02\0\0\x40\0\0\0\0\0\0\0",
                                       74);
    tall.insert(2, exif + jpeg.left(600));
    // Each refusal pairs the photo's path with every phrase its one line must contain.
    const struct {
        QString photo;
        QStringList says;
    } refusals[] = {
        {write("tall.jpg", tall),
         {"could not be opened: It is damaged or of a kind not read here (the file ends early)"}},
        // 613 bytes claiming 49157 x 27397, whatever memory the machine has.
        {write("claims.jpg", testsupport::claimingJpeg()),
         {"could not be opened: It is damaged or of a kind not read here (the file ends early)"}},
        {write("filter.png", png(9, 1 << 20, {})), {"damaged"}},
        {write("iend.png", png(0, 1 << 20, chunk("IEND", {}))), {"damaged"}},
        {write("type.png", png(0, 1 << 20, chunk("a$c1", "xyz"))), {"damaged"}},
        {write("cut.png", png(0, 1 << 20, {}).left(80)), {"damaged"}},
        {write("short.png", png(0, 20, {})), {"damaged"}},
        {write("flat.jpg", jpeg), {"damaged"}},
        {write("cut.tif", tiff.left(tiff.size() / 2)), {"damaged", "TIFF directory"}},
        {write("logl.tif", logL), {"TIFF picture of a kind not read here (LogL"}},
        {write("lab.psd", psd(16, 9)), {"in Lab colour", "Save a copy in RGB colour with 8 bits a channel"}},
        {write("deep.psd", psd(32, 3)), {"32 bits a channel", "Save a copy with 8 bits a channel"}},
    };
    // The cases run in table order: filter byte 9 lies outside PNG's five filter types, and "a$c1"
    // is not a valid chunk name.
    for (const auto &refused : refusals) {
        const Outcome run = kantelo({"-template=Baroque", "-process", refused.photo});
        EXPECT_EQ(run.exitCode, 1);
        const QString line = run.errors.trimmed();
        // Trimmed, the output must start with "ERROR: " and hold no newline, so any warning a
        // decoder printed would fail it.
        EXPECT_TRUE(line.startsWith("ERROR: ") && !line.contains('\n')) << run.errors.toStdString();
        for (const QString &words : refused.says)
            EXPECT_TRUE(line.contains(words)) << line.toStdString();
    }
}

// Sides 1, 4 and 6 must be refused with the least size the design shows, and 12 must be framed.
TEST_F(CommandLineRun, APhotoTooSmallForItsFramesIsRefusedWithTheLeastSizeTheyShow)
{
    const QString dir = apptest::freshDir();
    for (int side : {1, 4, 6, 12}) {
        const QString path = apptest::writePhoto(dir, QStringLiteral("tiny%1.jpg").arg(side), QSize(side, side));
        const QByteArray before = digest(path);
        // Arguments and environment go as bytes here, and stderr comes back as a QByteArray, which
        // is why the checks below use toUtf8.
        const testsupport::ProgramRun run =
            testsupport::runProgram({KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(path)},
                                    environmentIn(*home).toStringList());
        // 12 x 12 is the least the design shows, and is framed.
        EXPECT_EQ(run.exitCode, side == 12 ? 0 : 1) << run.err.toStdString();
        EXPECT_EQ(run.err.count("ERROR:"), side == 12 ? 0 : 1) << run.err.toStdString();
        if (side < 12) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("is %1 × %1 pixels, too small").arg(side).toUtf8()));
            // A sentence with what to do, as the other refusals.
            EXPECT_TRUE(run.err.trimmed().endsWith(QByteArray("at least 12 × 12 pixels. ")
                                                   + KTTemplate::kPhotoTooSmallAdvice))
                << run.err.toStdString();
        }
        // The bytes stay as they were exactly when the photo was refused.
        EXPECT_EQ(digest(path) == before, side < 12);
    }
}

// A banner too thin for its frames is judged without drawing it whole with
// the photo 512 pixels high (20000 x 4 took 17 GB): in an address space of
// 2 GB that drawing failed and the strip was framed over.
TEST_F(CommandLineRun, AStripTooThinForItsFramesIsRefusedWithinLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Both spellings are checked: GCC defines the macro, while Clang answers through
    // __has_feature.
    GTEST_SKIP() << "a sanitizer's runtime takes more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's runtime takes more address space than the limit";
#endif
#endif
    const QString path = apptest::writePhoto(apptest::freshDir(), "banner.jpg", QSize(20000, 4));
    const QByteArray before = digest(path);
    const Outcome run = kantelo({"-template=Classic Walnut", "-process", path}, QString(), [] {
        // Soft and hard limits are both 2 GiB of address space, so the run cannot raise the limit
        // back.
        const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("at least 60000 × 12 pixels")) << run.errors.toStdString();
    EXPECT_EQ(digest(path), before);
}

// What stops a photo being framed in place is named, with what to do: a
// read-only disk, or a file or folder that belongs to someone else.
TEST_F(CommandLineRun, AnUnwritablePhotoSaysWhatStandsInTheWay)
{
    // Making a read-only mount and switching to another user both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only mount and a run as another user need root";
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "card.jpg", QSize(400, 300));
    const QByteArray at = QFile::encodeName(dir);
    const Outcome readOnly = kantelo({"-template=Baroque", "-process", photo}, QString(), [at] {
        // In the child: a mount namespace of its own, mounts made private so nothing leaks to the
        // host, then the folder bind-mounted over itself and remounted read-only. Exit code 77
        // marks any step failing.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
    });
    // 77 comes from the setup above, not from the program, so it means skip rather than fail.
    if (readOnly.exitCode == 77)
        GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(readOnly.exitCode, 1);
    EXPECT_TRUE(readOnly.errors.contains("is on a read-only disk")) << readOnly.errors.toStdString();
    // A read-only disk must not be answered with advice to make the file writable.
    EXPECT_FALSE(readOnly.errors.contains("Make it writable")) << readOnly.errors.toStdString();

    // As another user: root's photo in that user's folder, their photo in root's.
    const uid_t kOther = apptest::userOfItsOwn();
    const apptest::PassableFolder passable;
    ASSERT_TRUE(passable.isValid());
    const QString profile = passable.freshDir();
    const QString theirFolder = passable.freshDir();
    const QString roots = apptest::writePhoto(theirFolder, "roots.jpg");
    const QString theirs = apptest::writePhoto(passable.freshDir(), "theirs.jpg");
    ASSERT_EQ(::chown(QFile::encodeName(theirFolder).constData(), kOther, kOther), 0);
    // theirs.jpg becomes the other user's, while its folder stays root's. That user may change the
    // file but not write beside it.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kOther, kOther), 0);
    const QList<QByteArray> homes = apptest::profileFolders(profile);
    const QByteArray rootsBefore = digest(roots);
    // asUser runs the child as kOther with the profile folders prepared for it. The exit code
    // kNoUserToRunAs means no such user could be used.
    const Outcome file = kantelo({"-template=Baroque", "-process", roots}, profile, apptest::asUser(kOther, homes));
    ASSERT_NE(file.exitCode, apptest::kNoUserToRunAs) << "no other user to run as here";
    EXPECT_TRUE(file.errors.contains("You have no permission to change")) << file.errors.toStdString();
    const Outcome folder = kantelo({"-template=Baroque", "-process", theirs}, profile, apptest::asUser(kOther, homes));
    EXPECT_TRUE(folder.errors.contains("You have no permission to write in the folder")) << folder.errors.toStdString();
    EXPECT_EQ(digest(roots), rootsBefore);
}

// Four runs start together on one fresh profile. All must succeed, and all four launches must be
// counted.
TEST_F(CommandLineRun, RunsStartedTogetherOnAFreshProfileAllFrameTheirPhotosAndAllCount)
{
    const QString profile = apptest::freshDir();
    const QString dir = apptest::freshDir();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 4; ++i) {
        const QString photo = apptest::writePhoto(dir, QStringLiteral("p%1.jpg").arg(i), QSize(400, 300));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(environmentIn(profile));
        runs.back()->start(QStringLiteral(KANTELO_BINARY), {"-template=Baroque", "-process", photo});
    }
    // The loop waits until every process is no longer running, and fails if they don't all stop
    // within the wait.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto &p) { return p->state() == QProcess::NotRunning; });
    }));
    for (const auto &run : runs) {
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
    }
    QSettings settings(profile + "/config/Kantelo/Kantelo.conf", QSettings::IniFormat);
    // Four runs incrementing one counter must reach 4: an increment lost to a race would leave
    // less.
    EXPECT_EQ(settings.value("Launches").toInt(), 4) << "no launch lost";
    // The built-in frames went in once.
    platform::SqliteDatabase db;
    ASSERT_TRUE(db.open(profile + "/data/Kantelo/KTLibrary.db", false, true));
    platform::SqliteStatement frames(db, "SELECT count(*), count(DISTINCT guid) FROM Frame");
    ASSERT_TRUE(frames.step());
    EXPECT_GT(frames.int64At(0), 0);
    // A total equal to the distinct guid count means no frame was inserted twice by the concurrent
    // first-run imports.
    EXPECT_EQ(frames.int64At(0), frames.int64At(1));

    // So it does when the frames' pictures are damaged or gone: the design
    // would come out as its mat alone.
    const QString photo = apptest::writePhoto(dir, "unframed.jpg", QSize(400, 300));
    const QByteArray before = digest(photo);
    const QDir pictures(profile + "/data/Kantelo/Frames");
    for (const QString &name : pictures.entryList(QDir::Files)) {
        QFile file(pictures.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each picture is overwritten with its name's SHA-512 repeated 20 times, 1280 bytes that
        // are no picture and differ from file to file.
        file.write(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha512).repeated(20));
    }
    const Outcome damaged = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.errorLines(), 1) << damaged.errors.toStdString();
    EXPECT_TRUE(damaged.errors.contains("The design 'Baroque' uses frames missing from the library"))
        << damaged.errors.toStdString();
    EXPECT_EQ(digest(photo), before);

    // With the design's frames gone from the library, the run fails and
    // leaves the photo alone rather than writing it without them.
    ASSERT_TRUE(db.open(profile + "/data/Kantelo/KTLibrary.db", false));
    // Emptying Frame leaves the design naming frames the library no longer has.
    ASSERT_TRUE(db.exec("DELETE FROM Frame"));
    db.close();
    const Outcome missing = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.errorLines(), 1) << missing.errors.toStdString();
    EXPECT_TRUE(missing.errors.contains("missing from the library")) << missing.errors.toStdString();
    EXPECT_EQ(digest(photo), before);
}

// A run killed between making a lock and writing its process in it leaves
// it empty, as it leaves the settings' scratch copy: the next run, finding
// no process holding them, clears them rather than wait (10 s, 120 s). So
// with the lock QLockFile takes a dead run's lock over under, and QSettings'
// own lock (30 s).
TEST_F(CommandLineRun, LocksAndCopiesLeftByAKilledRunAreClearedByTheNext)
{
    // Files left by a killed run must be cleared by the next run, which must then succeed without
    // reporting another instance.
    const QString profile = apptest::freshDir();
    const QString photo = apptest::writePhoto(apptest::freshDir(), "left.jpg", QSize(400, 300));
    const QString library = profile + "/data/Kantelo/KTLibrary.db.lock";
    const QString count = profile + "/config/Kantelo/Kantelo.conf.count";
    const QStringList left = {library,
                              count,
                              library + ".rmlock",
                              count + ".rmlock",
                              profile + "/config/Kantelo/Kantelo.conf.lock",
                              profile + "/config/Kantelo/Kantelo.conf.lock.rmlock",
                              profile + "/config/Kantelo/Kantelo.conf.read-a1B2c3"};
    for (const QString &file : left)
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()) && QFile(file).open(QIODevice::WriteOnly));
    // These two name a holder that has ended: QLockFile takes them over under the empty ".rmlock".
    for (const QString &file : {library, count}) {
        QFile lock(file);
        // 4194305 is larger than any process id Linux hands out, so no live process can hold these
        // locks.
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly) && lock.write("4194305\nkantelo\n\n") > 0);
    }
    const Outcome run = kantelo({"-template=Classic Walnut", "-process", photo}, profile);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains("Another Kantelo")) << run.errors.toStdString();
    // All seven files must be gone, the empty ".rmlock" files and the settings' scratch copy
    // included.
    for (const QString &file : left)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

// On a fresh profile a bad photo must fail, but only after the first-run import has finished and
// been saved.
TEST_F(CommandLineRun, AFailureDuringTheFirstRunImportWaitsForItAndLeavesNothingBehind)
{
    const QString profile = apptest::freshDir();
    const QString damaged = apptest::freshDir() + "/damaged.jpg";
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Sixteen bytes: a JPEG start and text, which no decoder can read.
    file.write(QByteArray("\xff\xd8\xff\xe0 no picture", 16));
    file.close();
    const Outcome run = kantelo({"-template=Baroque", "-process", damaged}, profile);
    EXPECT_EQ(run.exitCode, 1) << "ends by itself, not by a crash";
    EXPECT_EQ(run.errorLines(), 1) << run.errors.toStdString();
    const QDir support(profile + "/data/Kantelo");
    // Hidden is included so that a dot-named scratch folder left by the import would appear in the
    // list and fail the check.
    EXPECT_EQ(support.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Frames"});
    platform::SqliteDatabase db;
    ASSERT_TRUE(db.open(support.filePath("KTLibrary.db"), false, true));
    platform::SqliteStatement frames(db, "SELECT count(*) FROM Frame");
    ASSERT_TRUE(frames.step());
    EXPECT_GT(frames.int64At(0), 0) << "the import finished and was saved";
}

// A failed first-run import must be reported as such, and the next run on the same profile must
// complete it and frame the photo.
TEST_F(CommandLineRun, AFirstRunImportThatFailsSaysSoAndTheNextStartCompletesIt)
{
    const QString profile = apptest::freshDir();
    const QString photo = apptest::writePhoto(apptest::freshDir(), "photo.jpg", QSize(400, 300));
    const QByteArray before = digest(photo);
    // A file where the frame pictures' folder belongs: the import can't write them.
    QDir().mkpath(profile + "/data/Kantelo");
    QFile blocker(profile + "/data/Kantelo/Frames");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const Outcome failed = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.errorLines(), 1) << failed.errors.toStdString();
    EXPECT_TRUE(failed.errors.contains("ERROR: The built-in frames could not be imported"))
        << "not a design said to be missing: " << failed.errors.toStdString();
    EXPECT_EQ(digest(photo), before);

    // Once the blocking file is gone, the next run can create the folder and must import and
    // frame.
    ASSERT_TRUE(blocker.remove());
    const Outcome next = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
    EXPECT_NE(digest(photo), before);
}

TEST_F(CommandLineRun, DamagedFramePicturesOrLibraryGiveOneLineNamingTheFileAndWhatToDo)
{
    const QString profile = apptest::freshDir();
    const QString photo = apptest::writePhoto(apptest::freshDir(), "photo.jpg", QSize(400, 300));
    // A first run on this profile imports the frames, so the files spoiled below already exist.
    ASSERT_EQ(kantelo({"-template=\"Gallery White\"", "-process", photo}, profile).exitCode, 0);
    const QByteArray before = digest(photo);
    const QString support = profile + "/data/Kantelo";
    // What a run killed mid-import left behind goes at the next run.
    const QString killed = support + "/.ktframes-import-999999999-AbCdEf";
    ASSERT_TRUE(QDir().mkpath(killed + "/Graphics"));
    // Four thousand identical bytes replace the file, which then holds no picture and no database.
    const auto spoil = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4000, '\x5a')) == 4000;
    };
    // A photo cut short: which, and what to do.
    const QString png = apptest::freshDir() + "/cut.png";
    ASSERT_TRUE(QImage(QImage(photo).scaled(300, 200)).save(png));
    ASSERT_TRUE(QFile::resize(png, QFileInfo(png).size() / 2));
    const Outcome cut = kantelo({"-template=Gallery White", "-process", png}, profile);
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.errorLines(), 1) << cut.errors.toStdString();
    EXPECT_TRUE(cut.errors.contains("“" + png + "” could not be opened")) << cut.errors.toStdString();
    EXPECT_TRUE(cut.errors.contains("Choose another photo"));
    // This run failed on its photo, yet it still cleared the killed import's folder.
    EXPECT_FALSE(QFileInfo::exists(killed));

    for (const QString &name : QDir(support + "/Frames").entryList(QDir::Files))
        ASSERT_TRUE(spoil(support + "/Frames/" + name));

    // Baroque uses the Baroque Gold frame. The one line must name that frame and advise another
    // design, not blame the photo.
    const Outcome frames = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(frames.exitCode, 1);
    EXPECT_EQ(frames.errors.trimmed().count('\n'), 0) << "one line: " << frames.errors.toStdString();
    EXPECT_TRUE(frames.errors.startsWith("ERROR: ")) << frames.errors.toStdString();
    EXPECT_TRUE(frames.errors.contains("Baroque Gold"));
    EXPECT_TRUE(frames.errors.contains("Choose another design"));
    EXPECT_FALSE(frames.errors.contains(photo)) << "the photo is not what is wrong";

    // The spoiled database must be named by its path and come with advice to move it aside.
    ASSERT_TRUE(spoil(support + "/KTLibrary.db"));
    const Outcome library = kantelo({"-template=Baroque", "-process", photo}, profile);
    EXPECT_EQ(library.exitCode, 1);
    EXPECT_EQ(library.errorLines(), 1) << library.errors.toStdString();
    EXPECT_TRUE(library.errors.contains("“" + support + "/KTLibrary.db”")) << library.errors.toStdString();
    EXPECT_TRUE(library.errors.contains("move it aside")) << library.errors.toStdString();
    EXPECT_EQ(digest(photo), before);
}

namespace {

// An ICC profile of `space`: a grey one of gamma 2.2, which Qt and other
// readers take, or a CMYK one with no tags, which they only name.
QByteArray iccProfile(const char *space)
{
    // The profile is built by hand as big-endian fields.
    QByteArray out;
    const auto be32 = [&out](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
    };
    const bool grey = qstrcmp(space, "GRAY") == 0;
    // The 128 header bytes plus 4 for the tag count give 132. The grey profile's two 12-byte tag
    // entries bring that to 156, where wtpt's 20 bytes start, then kTRC's 14 at 176, ending at 190
    // and padded to 192.
    be32(grey ? 192 : 132);
    out += QByteArray("none") + QByteArray("\x02\x10\0\0", 4) + (grey ? "mntr" : "prtr") + space
           + (grey ? "XYZ " : "Lab ") + QByteArray(12, '\0') + "acsp" + QByteArray(24, '\0');
    be32(0);
    for (quint32 v : {63189u, 65536u, 54061u}) // the D50 illuminant
        be32(v);
    out += QByteArray(48, '\0');
    // The tag count: two tags for grey, none for CMYK.
    be32(grey ? 2 : 0);
    if (grey) {
        out += "wtpt";
        be32(156);
        be32(20);
        out += "kTRC";
        be32(176);
        be32(14);
        out += QByteArray("XYZ ") + QByteArray(4, '\0');
        for (quint32 v : {63189u, 65536u, 54061u})
            be32(v);
        out += QByteArray("curv") + QByteArray(4, '\0');
        // A curv count of one makes the two bytes that follow a single gamma value.
        be32(1);
        out += QByteArray("\x02\x33\0\0", 4); // gamma 2.2, padded
    }
    return out;
}

} // namespace

// Grey large documents and CMYK documents must stay Photoshop files with an RGB profile.
// Sixteen-bit files of each kind must be refused untouched.
TEST_F(CommandLineRun, PhotoshopDocumentsKeepTheirKindWithAProfileOfTheirPixelsOrAreLeftAlone)
{
    const QString dir = apptest::freshDir();
    const auto make = [&](const QString &name, const QStringList &options) {
        const QString path = dir + '/' + name;
        EXPECT_EQ(testsupport::runProgram("convert", QStringList{"-size", "300x200"} << options << path).exitCode, 0);
        return path;
    };
    const auto written = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const char *space : {"GRAY", "CMYK"}) {
        QFile profile(dir + '/' + space + ".icc");
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(iccProfile(space));
    }

    // A grey large document: still one, its own XMP kept, its pixels and profile RGB.
    const QString scan =
        make("scan.psb", {"xc:gray(20)", "-colorspace", "Gray", "-depth", "8", "-profile", dir + "/GRAY.icc"});
    ASSERT_EQ(testsupport::runProgram("exiftool",
                                      {"-q", "-overwrite_original", "-XMP-xmp:CreateDate=2020:01:02 03:04:05", scan})
                  .exitCode,
              0);
    Outcome run = kantelo({"-template=Gallery White", "-process", scan});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QByteArray data = written(scan);
    EXPECT_EQ(data.mid(4, 2), QByteArray("\0\2", 2)) << "written as a large document";
    // readResources gives the ICC profile stored in the written document, which must now be an RGB
    // one.
    EXPECT_TRUE(platform::ColorMatch::isRgbProfile(platform::PsdReader::readResources(data).icc));
    // valueOr yields a null image if the written document can't be read back, which the assert
    // catches.
    const QImage framed = platform::PsdReader::read(data).valueOr(QImage());
    ASSERT_FALSE(framed.isNull());
    // Grey 20 at gamma 2.2 is 12 in sRGB.
    EXPECT_NEAR(framed.pixelColor(framed.width() / 2, framed.height() / 2).green(), 12, 2);
    const testsupport::ProgramRun date = testsupport::runProgram("exiftool", {"-s3", "-XMP-xmp:CreateDate", scan});
    EXPECT_EQ(QString::fromUtf8(date.out).trimmed(), "2020:01:02 03:04:05");

    // CMYK is written as RGB, with a profile of RGB.
    const QString print =
        make("print.psd", {"xc:rgb(200,60,30)", "-colorspace", "CMYK", "-depth", "8", "-profile", dir + "/CMYK.icc"});
    run = kantelo({"-template=Gallery White", "-process", print});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    data = written(print);
    // Offset 24 of a Photoshop header is its colour mode field, which must now read RGB.
    EXPECT_EQ(data.mid(24, 2), QByteArray("\0\3", 2));
    EXPECT_TRUE(platform::ColorMatch::isRgbProfile(platform::PsdReader::readResources(data).icc));

    // Sixteen bits a channel would be cut to eight: refused, the file as it
    // was. (A colour of 8 bits would let ImageMagick write a PNG of 8.)
    for (const char *name : {"deep.psd", "deep.png", "deep.tif"}) {
        SCOPED_TRACE(name);
        // Fractions of a percent ask for finer steps than 8 bits hold, so ImageMagick keeps 16
        // bits.
        const QString deep = make(name, {"xc:rgb(20.1%,30.2%,40.3%)", "-depth", "16"});
        const QByteArray before = digest(deep);
        run = kantelo({"-template=Gallery White", "-process", deep});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorLines(), 1) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains("16 bits a channel")) << run.errors.toStdString();
        EXPECT_EQ(digest(deep), before);
    }
}

// Framed in place, a TIFF keeps one picture: one of two at full size is left as it was.
TEST_F(CommandLineRun, APhotoHoldingAnotherPictureAtFullSizeIsLeftAsItWas)
{
    const QString path = apptest::freshDir() + "/pages.tif";
    for (const auto &[firstReduced, secondReduced, below] :
         {std::tuple{false, false, false}, {true, false, true}, {false, true, false}}) {
        TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
        for (const bool reduced : {firstReduced, secondReduced}) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 300);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : 0);
            // When set, the SubIFD entry on the reduced first picture places the full-size one
            // beneath it rather than after it.
            if (const uint64_t at = 0; below && reduced)
                TIFFSetField(t, TIFFTAG_SUBIFD, 1, &at);
            // A single strip of 300 × 200 one-byte grey samples for each picture.
            TIFFWriteEncodedStrip(t, 0, QByteArray(300 * 200, 'Z').data(), 300 * 200);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
        const QByteArray before = digest(path);
        const Outcome run = kantelo({"-template=Classic Walnut", "-process", path});
        EXPECT_EQ(run.exitCode, secondReduced ? 0 : 1) << run.errors.toStdString();
        EXPECT_EQ(run.errors.contains("it holds more than the picture framed"), !secondReduced);
        EXPECT_EQ(digest(path) == before, !secondReduced);
    }

    // A Photoshop document of two layers beside its merged picture is left;
    // one of one layer (as the framed photo is written) is framed.
    const QString psd = apptest::freshDir() + "/layers.psd";
    // ImageMagick writes the first image as the merged picture and the others as layers, so red,
    // red, blue gives two layers.
    ASSERT_TRUE(
        testsupport::runTool("convert", {"-size", "300x200", "xc:red", "xc:red", "xc:blue", "-depth", "8", psd}));
    const QByteArray before = digest(psd);
    const Outcome layered = kantelo({"-template=Classic Walnut", "-process", psd});
    EXPECT_EQ(layered.exitCode, 1);
    EXPECT_TRUE(layered.errors.contains("it keeps 2 layers")) << layered.errors.toStdString();
    EXPECT_EQ(digest(psd), before);
    // Two images make a merged picture and one layer, the shape of a framed photo, so it is
    // framed, and framed again.
    ASSERT_TRUE(testsupport::runTool("convert", {"-size", "300x200", "xc:red", "xc:blue", "-depth", "8", psd}));
    EXPECT_EQ(kantelo({"-template=Classic Walnut", "-process", psd}).exitCode, 0);
    EXPECT_EQ(kantelo({"-template=Classic Walnut", "-process", psd}).exitCode, 0) << "framed again";
}

TEST_F(CommandLineRun, APhotoItsHeaderShowsTooLargeIsRefusedWithoutBeingRead)
{
    // A large document's header claims 300000 x 300000 pixels; two gigabytes of holes follow.
    const QString path = apptest::freshDir() + "/huge.psb";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("8BPS\0\2\0\0\0\0\0\0\0\3\0\4\x93\xe0\0\4\x93\xe0\0\x08\0\x03", 26));
    // The resize leaves holes after the 26 header bytes, so the file claims 2 GiB but needs no
    // disk for it.
    ASSERT_TRUE(file.resize(qint64(2) << 30));
    file.close();
    const Outcome run = kantelo({"-template=Gallery White", "-process", path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("300000 × 300000 pixels")) << run.errors.toStdString();
    rusage children{};
    // RUSAGE_CHILDREN gives the largest resident size of any child waited for so far, in
    // kilobytes, which must stay below 1 GiB.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024 * 1024) << "kilobytes at the run's peak";

    // TIFF headers whose sizes wrap 64 bits, or a side's one more pixel, in
    // any arithmetic done in whole numbers: told as they are.
    for (const QSize claim : {QSize(1 << 30, 1 << 30), QSize(INT_MAX, 4)}) {
        const QString tiff = apptest::freshDir() + "/huge.tif";
        QFile header(tiff);
        ASSERT_TRUE(header.open(QIODevice::WriteOnly));
        // 8 header bytes and 18 filler bytes place the entry count at offset 26, where the header
        // points. Nine entries follow it.
        QByteArray ifd = QByteArray("II*\0\x1a\0\0\0", 8) + QByteArray(18, '\x80') + QByteArray("\x09\0", 2);
        const std::pair<quint16, quint32> entries[] = {{256, quint32(claim.width())},
                                                       {257, quint32(claim.height())},
                                                       {258, 8},
                                                       {259, 1},
                                                       {262, 1},
                                                       {273, 8},
                                                       {277, 1},
                                                       {278, quint32(claim.height())},
                                                       {279, 16}};
        // Each 12-byte entry holds the tag, the type, a count of 1 and the value. The first two
        // entries carry the claimed width and height.
        for (const auto &[tag, value] : entries) {
            QByteArray entry(12, '\0');
            qToLittleEndian<quint16>(tag, entry.data());
            qToLittleEndian<quint16>(4, entry.data() + 2);
            qToLittleEndian<quint32>(1, entry.data() + 4);
            qToLittleEndian<quint32>(value, entry.data() + 8);
            ifd += entry;
        }
        // Four zero bytes end the chain of directories.
        header.write(ifd + QByteArray(4, '\0'));
        header.close();
        const Outcome refused = kantelo({"-template=Gallery White", "-process", tiff});
        EXPECT_EQ(refused.exitCode, 1);
        // The message must quote the claimed sizes exactly, with no wrapped or overflowed figure.
        EXPECT_TRUE(refused.errors.contains(QString("The picture is %1 × %2 pixels: opening and framing it needs about")
                                                .arg(claim.width())
                                                .arg(claim.height())))
            << refused.errors.toStdString();
    }
}

TEST_F(CommandLineRun, APhotoWhoseFramedSizeItsFileCantHoldIsRefusedByItsHeaderUnread)
{
    // What a run that reads no photo takes, sanitizers' own memory included.
    const QString small = apptest::writePhoto(apptest::freshDir(), "small.jpg", QSize(300, 200));
    // A small photo framed first sets the baseline peak memory against which the large runs are
    // measured.
    ASSERT_EQ(kantelo({"-template=Classic Walnut", "-process", small}).exitCode, 0);
    rusage framedSmall{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &framedSmall), 0);
    // Photoshop files of raw pixels, all holes: framed, wider than such a
    // file holds; one already as wide, one whose frames make it so.
    for (const QSize photo : {QSize(30000, 2000), QSize(29000, 4000)}) {
        const QString path = apptest::freshDir() + "/wide.psd";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Height goes at offset 14 and width at 18, written over the zeros below.
        QByteArray header("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0\0\0\x08\0\x03", 26);
        qToBigEndian<quint32>(quint32(photo.height()), header.data() + 14);
        qToBigEndian<quint32>(quint32(photo.width()), header.data() + 18);
        // Fourteen zero bytes: three empty section lengths, then raw compression.
        file.write(header + QByteArray(14, '\0'));
        ASSERT_TRUE(file.resize(file.size() + qint64(photo.width()) * photo.height() * 3));
        file.close();
        const Outcome run = kantelo({"-template=Classic Walnut", "-process", path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.startsWith(QString("ERROR: The photo “%1” is %2 × %3 pixels. The framed picture is ")
                                              .arg(path)
                                              .arg(photo.width())
                                              .arg(photo.height()))
                    && run.errors.contains("a Photoshop file can be at most 30,000"))
            << run.errors.toStdString();
        rusage children{};
        ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
        // The peak may exceed the small run's by less than 100 MB, far short of either file's
        // pixels.
        EXPECT_LT(children.ru_maxrss, framedSmall.ru_maxrss + 100 * 1024)
            << "kilobytes at the runs' peak: its 180 or 348 MB were not read";
    }
}
