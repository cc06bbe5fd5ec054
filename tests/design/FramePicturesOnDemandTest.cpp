// A design of many frames holds their pictures within the budget of
// pictures on demand: let go between drawings and read again, drawn as if
// they had been held all along, and refused, not drawn without, when the
// library's file is gone meanwhile.
#include "FrameLayerTestSupport.h"
#include "MouldingTestSupport.h"
#include "support/ImagingTools.h"

#include "design/DesignArchiveClasses.h"
#include "design/KTMoldingFrameLayer.h"
#include "platform/FileIdentity.h"
#include "platform/TypeTable.h"
#include "platform/imaging/PictureOnDemand.h"

#include <QFile>
#include <QMutex>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>
#include <utility>

using namespace frametest;
using platform::PictureOnDemand;

namespace {

// A picture of the frames' left sides, 40 x 160.
constexpr qint64 kPictureBytes = 40 * 160 * 4;

// A photo framed by `count` mouldings, each of a frame and a picture of its
// own (the left side; the others that one turned), archived.
QByteArray designOfOwnFrames(int count, QStringList *pictures = nullptr)
{
    registerDesignArchiveClasses();
    auto design = designWithPhoto(writePhoto(300, 200));
    for (int i = 0; i < count; ++i) {
        Frame *frame = newFrame(QStringLiteral("Moulding"), QStringLiteral("Own %1").arg(i));
        setPicture(frame, "Left Image",
                   mouldingtest::markedPicture(40, 160, QColor(30 * i, 90, 200 - 30 * i), QColor(250, 250, 0)));
        if (pictures)
            pictures->append(frame->valueForAttribute(QStringLiteral("Left Image")).value<FrameImage *>()->imagePath());
        auto layer = std::static_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame));
        layer->setFrameWidth(0.05);
        design->addTopmostFrameLayer(layer);
    }
    saveLibrary();
    return design->dataForArchiving();
}

// A picture that takes the whole budget of pictures on demand, so the
// frames' are let go and read again from their files when drawn.
std::shared_ptr<PictureOnDemand> budgetTaker()
{
    return PictureOnDemand::create(
        QSize(2, 2), [](platform::Error *) { return QImage(); }, QImage(2, 2, QImage::Format_ARGB32));
}

bool exportTo(KTTemplate &design, const QString &out, platform::Error *error)
{
    return design.writeInBandsToURL(QUrl::fromLocalFile(out), QString::fromLatin1(platform::TypeTable::kPNG),
                                    QSizeF(420, 320), nullptr, nullptr, error);
}

} // namespace

TEST(FramePicturesOnDemand, ADesignOfManyFramesDrawsAsItDidWithinABudgetOfOnePicture)
{
    const QByteArray data = designOfOwnFrames(6);
    auto held = KTTemplate::templateFromData(data, libraryContext());
    ASSERT_TRUE(held);
    const QImage whole = render(*held, 420, 320);
    held.reset();

    const testsupport::PictureBudget budget(kPictureBytes);
    const qint64 madeBefore = PictureOnDemand::makings();
    auto design = KTTemplate::templateFromData(data, libraryContext());
    ASSERT_TRUE(design);
    EXPECT_LE(PictureOnDemand::heldBytes(), kPictureBytes);
    const QImage drawn = render(*design, 420, 320);
    EXPECT_LE(PictureOnDemand::heldBytes(), kPictureBytes);
    // The pictures were let go and read again, every side alike.
    EXPECT_GT(PictureOnDemand::makings() - madeBefore, 0);
    EXPECT_TRUE(drawn == whole);
}

TEST(FramePicturesOnDemand, APictureGoneFromTheLibraryAfterTheDesignWasReadRefusesTheExport)
{
    QStringList pictures;
    const QByteArray data = designOfOwnFrames(2, &pictures);
    const testsupport::PictureBudget budget(1);
    auto design = KTTemplate::templateFromData(data, libraryContext());
    ASSERT_TRUE(design);
    auto other = budgetTaker();
    ASSERT_TRUE(QFile::remove(pictures.first()));

    const QString out = testsupport::scratchFile(QStringLiteral("png"), QStringLiteral("framed"));
    platform::Error error;
    EXPECT_FALSE(exportTo(*design, out, &error));
    EXPECT_TRUE(error.description.contains(QStringLiteral("could not be drawn")) &&
                error.description.contains(QStringLiteral("removed")))
        << error.description.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST(FramePicturesOnDemand, APictureOnADiskThatNumbersFilesAnewIsReadAgainThoughItsInodeChanged)
{
    QStringList pictures;
    const QByteArray data = designOfOwnFrames(2, &pictures);
    const testsupport::PictureBudget budget(1);
    auto design = KTTemplate::templateFromData(data, libraryContext());
    ASSERT_TRUE(design);
    auto other = budgetTaker();
    // As a FAT disk gives the file another inode number once the system let
    // it go: the same bytes and time under a new number.
    const QString picture = pictures.first();
    const QByteArray name = QFile::encodeName(picture);
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    const QString moved = picture + QStringLiteral(".copy");
    ASSERT_TRUE(QFile::copy(picture, moved) && QFile::remove(picture) && QFile::rename(moved, picture));
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    platform::FileIdentity::treatAsNumberedAnew(before.st_dev);
    const auto guard = qScopeGuard([] { platform::FileIdentity::treatAsNumberedAnew(dev_t(-1)); });

    platform::Error error;
    EXPECT_TRUE(exportTo(*design, testsupport::scratchFile(QStringLiteral("png"), QStringLiteral("framed")), &error))
        << error.description.toStdString();
}

TEST(FramePicturesOnDemand, APictureGoneFromTheLibraryIsToldOnceInTheWarnings)
{
    QStringList pictures;
    const QByteArray data = designOfOwnFrames(2, &pictures);
    const testsupport::PictureBudget budget(1);
    auto design = KTTemplate::templateFromData(data, libraryContext());
    ASSERT_TRUE(design);
    auto other = budgetTaker();
    ASSERT_TRUE(QFile::remove(pictures.first()));

    QMutex lock;
    QStringList warnings;
    KTFrameLayer::setWarningPoster([&](const QString &message) {
        const QMutexLocker locked(&lock);
        warnings << message;
    });
    const auto guard = qScopeGuard([] { KTFrameLayer::setWarningPoster(nullptr); });
    // Drawn twice, as the canvas draws again: told once.
    render(*design, 420, 320);
    render(*design, 420, 320);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(warnings.first().contains(QFileInfo(pictures.first()).fileName()) &&
                warnings.first().contains(QStringLiteral("drawn without it")))
        << warnings.first().toStdString();
}

TEST(FramePicturesOnDemand, AnotherDesignsPictureGoneMeanwhileIsNotThisExportsFailure)
{
    QStringList pictures;
    const QByteArray gone = designOfOwnFrames(1, &pictures);
    const QByteArray kept = designOfOwnFrames(1);
    const testsupport::PictureBudget budget(1);
    auto other = KTTemplate::templateFromData(gone, libraryContext());
    auto design = KTTemplate::templateFromData(kept, libraryContext());
    ASSERT_TRUE(other && design);
    auto taker = budgetTaker();
    ASSERT_TRUE(QFile::remove(pictures.first()));
    KTFrameLayer::setWarningPoster([](const QString &) {});
    const auto guard = qScopeGuard([] { KTFrameLayer::setWarningPoster(nullptr); });

    // The other design's window draws it on its own thread while this one exports.
    bool drawn = false;
    const auto drawOther = [&](KTTemplate *, double) {
        if (!std::exchange(drawn, true))
            std::thread([&] { render(*other, 420, 320); }).join();
    };
    const QString out = testsupport::scratchFile(QStringLiteral("png"), QStringLiteral("framed"));
    platform::Error error;
    EXPECT_TRUE(design->writeInBandsToURL(QUrl::fromLocalFile(out), QString::fromLatin1(platform::TypeTable::kPNG),
                                          QSizeF(420, 320), drawOther, nullptr, &error))
        << error.description.toStdString();
    EXPECT_TRUE(drawn);
}
