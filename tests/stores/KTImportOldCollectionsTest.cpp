/*
 * Tests the importer that turns a folder tree into library records. The root folder becomes a
 * collection and each subfolder a frame set. Image files named Name_suffix group into frames, and
 * each frame's type follows from its set of suffixes. Name parsing is checked as plain functions.
 * The import tests use a library seeded with frame types, and also check that a failed import
 * takes back both its records and the graphics it copied.
 */
#include "FrameArchiveTestSupport.h"

#include "platform/Error.h"
#include "stores/KTImportOldCollections.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace archivetest;
using namespace librarytest;

namespace {

// Creates missing parent folders and writes a 6x6 PNG; an ASSERT here returns only from this
// helper, not from the test.
void picture(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(6, 6, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(path, "PNG"));
}

Frame *frameNamed(platform::ManagedObjectContext *moc, const QString &name)
{
    // Linear search that returns the first frame with the name, or nullptr.
    for (Frame *frame : moc->fetchObjects<Frame>())
        if (frame->name() == name)
            return frame;
    return nullptr;
}

QStringList graphicsFiles()
{
    // Lists the library's images folder so a test can see which graphics an import copied in.
    return QDir(librarytest::imagesFolder()).entryList(QDir::Files);
}

} // namespace

TEST(KTImportOldCollectionsNames, FrameNamesSuffixesAndTypes)
{
    EXPECT_EQ(KTImportOldCollections::frameNameFromFilename("Oak_tl.png"), "Oak");
    EXPECT_EQ(KTImportOldCollections::suffixFromFilename("Oak_tl.png"), "tl");
    // The split is at the first underscore: "Old_Oak_tl.png" gives name "Old" and suffix "Oak_tl".
    EXPECT_EQ(KTImportOldCollections::frameNameFromFilename("Old_Oak_tl.png"), "Old");
    EXPECT_EQ(KTImportOldCollections::suffixFromFilename("Old_Oak_tl.png"), "Oak_tl");
    // A name with no underscore gives null strings, not empty ones.
    EXPECT_TRUE(KTImportOldCollections::frameNameFromFilename("README").isNull());
    EXPECT_TRUE(KTImportOldCollections::suffixFromFilename("README").isNull());

    auto type = [](QStringList suffixes) {
        QMap<QString, QString> m;
        for (const QString &s : suffixes)
            m.insert(s, "/x");
        return KTImportOldCollections::typeOfFrame(m);
    };
    // An h or v suffix gives a full frame; corners with sides give moulding with corners; a side
    // alone gives moulding; an unknown suffix gives Unknown.
    EXPECT_EQ(type({"h", "tl"}), "Full frame");
    EXPECT_EQ(type({"v"}), "Full frame");
    EXPECT_EQ(type({"br", "l"}), "Moulding with corners");
    EXPECT_EQ(type({"l"}), "Moulding");
    EXPECT_EQ(type({"Oak_tl"}), "Unknown");
}

TEST(KTImportOldCollectionsImport, FolderBecomesCollectionSetsAndFrames)
{
    sharedLibrary();
    Library lib;
    platform::ManagedObjectContext *moc = lib.moc();
    seedFrameTypes(moc);
    ASSERT_TRUE(moc->save());

    const QString root = freshFolder() + "/Classics";
    // All eight pieces, four corners and four sides, make Oak a moulding with corners.
    for (const char *s : {"tl", "tr", "bl", "br", "t", "b", "l", "r"})
        picture(root + "/Woods/Oak_" + s + ".png");
    picture(root + "/Woods/Birch_l.png");
    picture(root + "/Gold/Gilt_h.jpg");
    picture(root + "/Gold/Gilt_v.jpg");
    QFile readme(root + "/Gold/README");
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    QFile junk(root + "/Gold/.DS_Store");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // A file with no underscore and a hidden file sit among the graphics; neither becomes a frame,
    // so the total stays at 3.
    junk.close();

    KTImportOldCollections importer;
    importer.setMoc(moc);
    importer.setAuthor("Grace");
    importer.setURL("");
    importer.setUseFilenameAsCatalogRef(false);
    ASSERT_TRUE(importer.importCollectionFromPath(root));

    const QList<FrameCollection *> collections = moc->fetchObjects<FrameCollection>();
    ASSERT_EQ(collections.size(), 1);
    EXPECT_EQ(collections[0]->name(), "Classics");
    EXPECT_EQ(collections[0]->url(), KTImportOldCollections::kCollectionURL);
    // Woods and Gold become the two sets.
    EXPECT_EQ(collections[0]->framesets().size(), 2);

    Frame *oak = frameNamed(moc, "Oak");
    ASSERT_NE(oak, nullptr);
    EXPECT_EQ(oak->frametype()->name(), "Moulding with corners");
    for (FrameAttribute *attribute : oak->attributes()) {
        if (attribute->kindValue() == 1) {
            EXPECT_NE(attribute->imageVal(), nullptr) << attribute->name().toStdString();
        }
    }
    EXPECT_EQ(oak->author(), "Grace");
    EXPECT_TRUE(oak->url().isEmpty());
    // An empty URL was given and catalogue references are off.
    EXPECT_TRUE(oak->catalogRef().isEmpty());
    EXPECT_EQ(oak->frameset()->name(), "Woods");
    EXPECT_EQ(oak->frameAttributeWithName("Top-Left corner")->imageVal()->filename(), "Oak_tl.png");

    Frame *birch = frameNamed(moc, "Birch");
    ASSERT_NE(birch, nullptr);
    EXPECT_EQ(birch->frametype()->name(), "Moulding");
    EXPECT_NE(birch->frameAttributeWithName("Left Image")->imageVal(), nullptr);
    // Birch has only its left piece, so the right image stays unset.
    EXPECT_EQ(birch->frameAttributeWithName("Right Image")->imageVal(), nullptr);

    Frame *gilt = frameNamed(moc, "Gilt");
    ASSERT_NE(gilt, nullptr);
    EXPECT_EQ(gilt->frametype()->name(), "Full frame");
    EXPECT_NE(gilt->frameAttributeWithName("Landscape Image")->imageVal(), nullptr);
    EXPECT_NE(gilt->frameAttributeWithName("Portrait Image")->imageVal(), nullptr);
    EXPECT_EQ(moc->fetchObjects<Frame>().size(), 3);

    // The graphics were copied in; saving keeps everything.
    EXPECT_TRUE(QFileInfo::exists(gilt->frameAttributeWithName("Landscape Image")->imageVal()->imagePath()));
    ASSERT_TRUE(moc->save());
}

TEST(KTImportOldCollectionsImport, FailedImportLeavesTheLibraryAsItWas)
{
    sharedLibrary();
    Library lib;
    platform::ManagedObjectContext *moc = lib.moc();
    seedFrameTypes(moc);
    ASSERT_TRUE(moc->save());

    const QString root = freshFolder() + "/Broken";
    picture(root + "/A/Fine_l.png");
    picture(root + "/B/Old_Oak_tl.png"); // suffix "Oak_tl" names no type
    const QStringList before = graphicsFiles();

    KTImportOldCollections importer;
    importer.setMoc(moc);
    importer.setURL("https://example.org/frames");
    importer.setUseFilenameAsCatalogRef(true);
    // One file of a bad type fails the whole import, including the valid Fine frame.
    EXPECT_FALSE(importer.importCollectionFromPath(root));
    EXPECT_TRUE(moc->fetchObjects<FrameCollection>().isEmpty());
    EXPECT_TRUE(moc->fetchObjects<FrameSet>().isEmpty());
    EXPECT_TRUE(moc->fetchObjects<Frame>().isEmpty());
    EXPECT_FALSE(moc->hasChanges());
    EXPECT_EQ(graphicsFiles(), before) << "copied graphics are taken back";

    // A folder that can't be listed is presented and fails.
    QList<platform::Error> presented;
    platform::setErrorPresenter([&](const platform::Error &e) { presented << e; });
    EXPECT_FALSE(importer.importCollectionFromPath(freshFolder() + "/missing"));
    // Told from the store's thread, it reaches the presenter through the event loop.
    testsupport::waitUntil([&] { return !presented.isEmpty(); });
    platform::setErrorPresenter(nullptr);
    EXPECT_EQ(presented.size(), 1);
    EXPECT_TRUE(moc->fetchObjects<FrameCollection>().isEmpty());

    // With a URL and catalogue references on, the frames carry them.
    QDir(root + "/B").removeRecursively();
    // With B gone only Fine_l remains, so the same importer now succeeds.
    ASSERT_TRUE(importer.importCollectionFromPath(root));
    Frame *fine = frameNamed(moc, "Fine");
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->url(), "https://example.org/frames");
    // With catalogue references on, the reference is the frame name taken from the file name.
    EXPECT_EQ(fine->catalogRef(), "Fine");
}
