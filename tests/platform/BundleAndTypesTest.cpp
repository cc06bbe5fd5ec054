/*
 * Checks that Bundle reports the program's identity and finds resources by name, that the support
 * folder sits under the data home and takes over an older one, and that TypeTable maps extensions,
 * MIME types, conformance, real files and account names. Bundle lookups are pointed at a scratch
 * folder through the KANTELO_RESOURCES variable, which ResourceFolder sets and restores around one
 * test. The support-folder test moves XDG_DATA_HOME in the same way for a single call. The
 * account-name test compares against the password database as read by a Python child process.
 */
#include "platform/Bundle.h"
#include "platform/TypeTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

using namespace platform;

namespace {
// Sets KANTELO_RESOURCES for one test and puts it back.
struct ResourceFolder {
    // Read when the object is built, before the constructor body overwrites the variable, so the
    // destructor can put back the value the test started with.
    QString saved = qEnvironmentVariable("KANTELO_RESOURCES");
    QString path;
    explicit ResourceFolder(const QString &p)
        : path(p)
    {
        // The folder and any missing parents are made first, so the lookups that follow resolve
        // against a real directory.
        QDir().mkpath(path);
        qputenv("KANTELO_RESOURCES", path.toUtf8());
    }
    ~ResourceFolder() { qputenv("KANTELO_RESOURCES", saved.toUtf8()); }
};

// ASSERT_TRUE needs a void function; if the open fails it records the failure and returns from
// touch, leaving nothing written.
void touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

TEST(PlatformBundle, IdentityAndResources)
{
    EXPECT_EQ(Bundle::identifier(), "com.velmoorsoft.Kantelo3");
    EXPECT_EQ(Bundle::name(), "Kantelo");
    EXPECT_FALSE(Bundle::shortVersionString().isEmpty());
    EXPECT_FALSE(Bundle::version().isEmpty());

    ResourceFolder resources(testsupport::scratchDir() + "/resources");
    QDir().mkpath(resources.path + "/Templates/Plain.KTTemplate");
    touch(resources.path + "/InitialFrames.ktframes");
    EXPECT_EQ(Bundle::resourcePath(), resources.path);
    // The extension may be passed separately, or inside the name with an empty extension; both
    // give the same path.
    EXPECT_EQ(Bundle::pathForResource("InitialFrames", "ktframes"), resources.path + "/InitialFrames.ktframes");
    EXPECT_EQ(Bundle::pathForResource("InitialFrames.ktframes", QString()), resources.path + "/InitialFrames.ktframes");
    // A subfolder in the name is allowed, and a directory package such as Plain.KTTemplate is
    // found just as a plain file is.
    EXPECT_EQ(Bundle::pathForResource("Templates/Plain", "KTTemplate"), resources.path + "/Templates/Plain.KTTemplate");
    EXPECT_TRUE(Bundle::pathForResource("Missing", "png").isEmpty());
    // The file exists, since ../resources/InitialFrames.ktframes leads back to it, yet a name that
    // climbs with ".." is still refused.
    EXPECT_TRUE(Bundle::pathForResource("../resources/InitialFrames", "ktframes").isEmpty());
    EXPECT_TRUE(Bundle::pathForResource(QString(), QString()).isEmpty());
}

TEST(PlatformBundle, SupportFolderIsMadeUnderTheDataHome)
{
    const QString folder = applicationSupportFolder();
    // The folder is "Kantelo" under the generic data location, and the call itself creates it, as
    // the next check shows.
    EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Kantelo");
    EXPECT_TRUE(QDir(folder).exists());
}

// Whoever asks first (a background clean-up can) must not make an empty
// folder in front of an old profile's designs.
TEST(PlatformBundle, AnOldSupportFolderIsTakenOverBeforeOneIsMade)
{
    const QString data = testsupport::scratchDir() + "/old-profile";
    QDir().mkpath(data + "/Kantelo3");
    touch(data + "/Kantelo3/KTTemplates.db", "designs");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    const QString folder = applicationSupportFolder();
    // Restored straight after the one call, so only applicationSupportFolder sees the scratch data
    // home.
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(folder, data + "/Kantelo");
    // The old "Kantelo3" folder with its database is moved into place as "Kantelo", not copied, so
    // the old name is gone.
    EXPECT_TRUE(QFileInfo::exists(folder + "/KTTemplates.db"));
    EXPECT_FALSE(QFileInfo::exists(data + "/Kantelo3"));
}

TEST(PlatformTypeTable, ExtensionsMimeAndConformance)
{
    // Matching ignores case: "JPG" and "jpeg" both give kJPEG, while an unknown or empty extension
    // gives an empty type.
    EXPECT_EQ(TypeTable::typeForExtension("JPG"), TypeTable::kJPEG);
    EXPECT_EQ(TypeTable::typeForExtension("jpeg"), TypeTable::kJPEG);
    EXPECT_EQ(TypeTable::typeForExtension("tif"), TypeTable::kTIFF);
    EXPECT_EQ(TypeTable::typeForExtension("psd"), TypeTable::kPSD);
    EXPECT_EQ(TypeTable::typeForExtension("ktframes"), TypeTable::kFrames);
    EXPECT_EQ(TypeTable::typeForExtension("kttemplate"), TypeTable::kTemplate);
    EXPECT_TRUE(TypeTable::typeForExtension("nope").isEmpty());
    EXPECT_TRUE(TypeTable::typeForExtension(QString()).isEmpty());

    EXPECT_EQ(TypeTable::preferredExtension(TypeTable::kJPEG), "jpg");
    // The preferred extension need not be the one that was looked up: "tif" maps to kTIFF, but
    // "tiff" comes back, and "KTTemplate" keeps its mixed case.
    EXPECT_EQ(TypeTable::preferredExtension(TypeTable::kTIFF), "tiff");
    EXPECT_EQ(TypeTable::preferredExtension(TypeTable::kPSD), "psd");
    EXPECT_EQ(TypeTable::preferredExtension(TypeTable::kTemplate), "KTTemplate");
    EXPECT_TRUE(TypeTable::extensions(TypeTable::kJPEG).contains("jpe"));
    EXPECT_EQ(TypeTable::mimeType(TypeTable::kPNG), "image/png");
    EXPECT_EQ(TypeTable::mimeType(TypeTable::kPDF), "application/pdf");

    // Conformance holds from a type to itself and from child to parent, such as JPEG to image or
    // PSD to public.data, but never from parent to child, and an unknown type conforms to nothing.
    EXPECT_TRUE(TypeTable::conformsTo(TypeTable::kJPEG, TypeTable::kImage));
    EXPECT_TRUE(TypeTable::conformsTo(TypeTable::kHEIC, TypeTable::kImage));
    EXPECT_TRUE(TypeTable::conformsTo(TypeTable::kPSD, "public.data"));
    EXPECT_TRUE(TypeTable::conformsTo(TypeTable::kPNG, TypeTable::kPNG));
    EXPECT_FALSE(TypeTable::conformsTo(TypeTable::kPDF, TypeTable::kImage));
    EXPECT_FALSE(TypeTable::conformsTo(TypeTable::kImage, TypeTable::kJPEG));
    EXPECT_FALSE(TypeTable::conformsTo(TypeTable::kTemplate, TypeTable::kImage));
    EXPECT_FALSE(TypeTable::conformsTo("com.example.unknown", TypeTable::kImage));
}

TEST(PlatformTypeTable, TypeOfRealFiles)
{
    const QString dir = testsupport::scratchDir() + "/types";
    QDir().mkpath(dir);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir + "/no-extension", "PNG"));
    ASSERT_TRUE(image.save(dir + "/photo.JPG", "JPEG"));
    QDir().mkpath(dir + "/Design.KTTemplate");
    touch(dir + "/NotAPackage.KTTemplate");
    touch(dir + "/notes", "just words\n");

    // With no extension the type comes from the content, here PNG bytes.
    EXPECT_EQ(TypeTable::typeForFile(dir + "/no-extension"), TypeTable::kPNG);
    EXPECT_EQ(TypeTable::typeForFile(dir + "/photo.JPG"), TypeTable::kJPEG);
    EXPECT_EQ(TypeTable::typeForFile(dir + "/Design.KTTemplate"), TypeTable::kTemplate);
    // The template type needs a directory; a plain file with that extension gets some other type.
    EXPECT_NE(TypeTable::typeForFile(dir + "/NotAPackage.KTTemplate"), TypeTable::kTemplate);
    EXPECT_EQ(TypeTable::typeForFile(dir), "public.folder");
    EXPECT_FALSE(TypeTable::conformsTo(TypeTable::typeForFile(dir + "/notes"), TypeTable::kImage));
    // A path that does not exist gives an empty type.
    EXPECT_TRUE(TypeTable::typeForFile(dir + "/missing").isEmpty());
}

TEST(PlatformTypeTable, SafeFileNames)
{
    // Dots inside or at the start of a name are allowed; empty, ".", "..", any slash and an
    // embedded NUL are refused.
    EXPECT_TRUE(isSafeFileName("Frame 1.png"));
    EXPECT_TRUE(isSafeFileName("..hidden"));
    EXPECT_TRUE(isSafeFileName("a..b"));
    EXPECT_FALSE(isSafeFileName(""));
    EXPECT_FALSE(isSafeFileName("."));
    EXPECT_FALSE(isSafeFileName(".."));
    EXPECT_FALSE(isSafeFileName("../etc"));
    EXPECT_FALSE(isSafeFileName("a/b"));
    EXPECT_FALSE(isSafeFileName("/abs"));
    EXPECT_FALSE(isSafeFileName(QString("a") + QChar(0) + "b"));
}

TEST(PlatformTypeTable, AccountFullNameMatchesThePasswordDatabase)
{
    // Prints two lines: the first comma field of the account's GECOS entry, and its login name.
    const testsupport::ProgramRun python = testsupport::runProgram(
        testsupport::python3(), {"-c", "import os, pwd; e = pwd.getpwuid(os.getuid()); "
                                       "print(e.pw_gecos.split(',')[0].strip()); print(e.pw_name)"});
    ASSERT_TRUE(python.succeeded());
    const QStringList lines = QString::fromLocal8Bit(python.out).split('\n');
    ASSERT_GE(lines.size(), 2);
    const QString expected = lines.at(0).trimmed();
    EXPECT_EQ(accountFullName(), expected);
    // A "full name" that only repeats the login ("root") is no person's name.
    EXPECT_EQ(accountPersonName(), expected.compare(lines.at(1).trimmed(), Qt::CaseInsensitive) ? expected : QString());
}
