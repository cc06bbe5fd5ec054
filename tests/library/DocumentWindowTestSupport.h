/*
 * A gtest fixture that opens a real document window on a generated photo. SetUp registers the
 * window controllers and installs the document-window menu, then saves a 300×200 PNG to the
 * scratch folder. It opens that file through the shared document controller and waits for the
 * callback. It then keeps the opened XSDocument and its first window controller for the test to
 * use. TearDown clears the alert presenter and the change count, closes all documents and flushes
 * deferred deletions. layerOf returns the first template layer of a requested type.
 */
#pragma once

#include "LibraryPanelTestSupport.h"

#include "app/KTDocumentController.h"
#include "app/KTMainMenu.h"
#include "app/XSDocument.h"
#include "app/XSDocumentWindowController.h"
#include "platform/Alert.h"
#include "programs/kantelo/WindowControllers.h"

#include <QCoreApplication>
#include <QImage>
#include <QUrl>

namespace {

// The program's own document window, its canvas and strip real, on a photo.
struct DocumentWindow : ::testing::Test {
    XSDocument *doc = nullptr;
    XSDocumentWindowController *window = nullptr;

    void SetUp() override
    {
        kantelo::registerWindowControllers();
        KTMainMenu::installForDocumentWindows();
        const QString photo = testsupport::scratchDir() + QStringLiteral("/noisy.png");
        QImage picture(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x * 7 + y * 53) % 256));
        ASSERT_TRUE(picture.save(photo));
        bool done = false;
        KTDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
            QUrl::fromLocalFile(photo), true, [&](platform::Document *opened, bool, const platform::Error &) {
                doc = qobject_cast<XSDocument *>(opened);
                done = true;
            });
        // The open completes asynchronously, so doc is only read once the callback has set done;
        // the ASSERT stops SetUp if that never happens.
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        ASSERT_TRUE(doc);
        window = qobject_cast<XSDocumentWindowController *>(doc->windowControllers().first());
    }
    void TearDown() override
    {
        platform::setAlertPresenter(nullptr);
        if (doc)
            doc->updateChangeCount(platform::Document::ChangeKind::Cleared);
        KTDocumentController::sharedDocumentController()->closeAllDocuments();
        // Runs the deleteLater deletions queued by closing, so no window outlives the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Walks the template's layers in order and returns the first that casts to Layer, or null when
// none does.
template <typename Layer> std::shared_ptr<Layer> layerOf(const XSDocument *doc)
{
    for (const auto &layer : doc->docTemplate()->layers())
        if (auto found = std::dynamic_pointer_cast<Layer>(layer))
            return found;
    return nullptr;
}

} // namespace
