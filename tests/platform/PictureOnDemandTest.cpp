#include "platform/imaging/PictureOnDemand.h"
#include "platform/ThreadPools.h"
#include "platform/WorkFailures.h"

#include "support/ImagingTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::PictureOnDemand;

namespace {

QImage filled(QSize size, int shade)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(shade, 255 - shade, 40));
    return image;
}

} // namespace

TEST(PictureOnDemand, ManyPicturesAreHeldWithinTheBudgetAndMadeAgainWhenAskedAfter)
{
    const QSize size(100, 100);
    const qint64 one = filled(size, 0).sizeInBytes();
    const testsupport::PictureBudget budget(3 * one);
    std::vector<std::shared_ptr<PictureOnDemand>> pictures;
    auto made = std::make_shared<std::vector<int>>(10, 0);
    for (int i = 0; i < 10; ++i)
        pictures.push_back(PictureOnDemand::create(size, [made, i, size](platform::Error *) {
            ++(*made)[size_t(i)];
            return filled(size, i * 20);
        }));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(pictures[size_t(i)]->picture().pixelColor(5, 5), QColor(i * 20, 255 - i * 20, 40));
        EXPECT_LE(PictureOnDemand::heldBytes(), 3 * one);
    }
    // The last three are held; the first was let go and is made again alike.
    EXPECT_TRUE(pictures[9]->isHeld());
    EXPECT_FALSE(pictures[0]->isHeld());
    EXPECT_EQ(pictures[0]->picture().pixelColor(5, 5), QColor(0, 255, 40));
    EXPECT_EQ((*made)[0], 2);
    EXPECT_EQ((*made)[9], 1);
    // A key for caches that no picture of Qt's has, the same whether held or not.
    EXPECT_LT(pictures[0]->key(), 0);
    EXPECT_NE(pictures[0]->key(), pictures[1]->key());
    // What a drawing took stays whole after the budget let it go.
    const QImage taken = pictures[1]->picture();
    for (int i = 2; i < 10; ++i)
        pictures[size_t(i)]->picture();
    EXPECT_FALSE(pictures[1]->isHeld());
    EXPECT_EQ(taken.pixelColor(99, 99), QColor(20, 235, 40));
    // A picture that goes gives its bytes back.
    pictures.clear();
    EXPECT_EQ(PictureOnDemand::heldBytes(), 0);
}

TEST(PictureOnDemand, APictureThatCanNoLongerBeMadeIsNoneAndSaysWhy)
{
    const testsupport::PictureBudget budget(1);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto picture = PictureOnDemand::create(QSize(8, 8), [gone](platform::Error *why) {
        if (!gone->load())
            return filled(QSize(8, 8), 1);
        *why = platform::describedError(QStringLiteral("It was removed."));
        return QImage();
    });
    EXPECT_FALSE(picture->picture().isNull());
    // Another picture takes the budget.
    auto other = PictureOnDemand::create(QSize(8, 8), [](platform::Error *) { return filled(QSize(8, 8), 2); });
    other->picture();
    ASSERT_FALSE(picture->isHeld());
    gone->store(true);
    // Told to the work that asked, and to the pool jobs it started, not to
    // another thread's.
    const auto failures = std::make_shared<platform::WorkFailures>();
    {
        const platform::WorkFailures::Scope scope(failures);
        EXPECT_TRUE(picture->picture().isNull());
        platform::PoolJob job(platform::Pool::Parallel, [&] { picture->picture(); });
        job.wait();
        std::thread([&] { picture->picture(); }).join();
    }
    EXPECT_EQ(failures->count(), 2);
    EXPECT_EQ(failures->last().description, QStringLiteral("It was removed."));
}

TEST(PictureOnDemand, TwoThreadsAskingAtOnceMakeItOnce)
{
    std::atomic<int> makings{0};
    QSemaphore finish;
    auto picture = PictureOnDemand::create(QSize(4, 4), [&](platform::Error *) {
        // The first making lasts until the second asker waits for it, or
        // makes the picture itself.
        if (++makings == 1)
            finish.acquire();
        return filled(QSize(4, 4), 3);
    });
    std::thread first([&] { picture->picture(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return makings.load() == 1; }));
    QImage second;
    std::thread other([&] { second = picture->picture(); });
    EXPECT_TRUE(testsupport::waitUntil([&] { return PictureOnDemand::waitingAskers() == 1 || makings.load() > 1; }));
    finish.release();
    first.join();
    other.join();
    EXPECT_EQ(makings.load(), 1);
    EXPECT_EQ(second.pixelColor(0, 0), QColor(3, 252, 40));
}

// A making that ends by throwing no longer leaves those waiting for it
// waiting for ever: they draw without it and hear why, without making it
// again, and the picture is made at the next asking.
TEST(PictureOnDemand, AMakingThatThrowsEndsTheWaitOfThoseAskingWithItsFailure)
{
    std::atomic<int> makings{0};
    QSemaphore finish;
    auto picture = PictureOnDemand::create(QSize(4, 4), [&](platform::Error *) -> QImage {
        if (++makings > 1)
            return filled(QSize(4, 4), 5);
        finish.acquire();
        throw std::runtime_error("broken");
    });
    std::thread first([&] { EXPECT_THROW(picture->picture(), std::runtime_error); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return makings.load() == 1; }));
    const auto failures = std::make_shared<platform::WorkFailures>();
    QImage second = filled(QSize(4, 4), 1);
    std::thread other([&] {
        const platform::WorkFailures::Scope scope(failures);
        second = picture->picture();
    });
    EXPECT_TRUE(testsupport::waitUntil([] { return PictureOnDemand::waitingAskers() == 1; }));
    finish.release();
    first.join();
    other.join();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(makings.load(), 1);
    EXPECT_EQ(failures->count(), 1);
    EXPECT_FALSE(picture->picture().isNull());
}
