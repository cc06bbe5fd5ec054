// Log lines, assertions, errors and alerts: the paths by which the program
// tells the user or the log that something went wrong.
#include "platform/Alert.h"
#include "platform/Assert.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "platform/Log.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {
// Holds every log line sent while it lives; its destructor clears the sink again, so later tests
// are not left writing into a destroyed object.
struct CapturedLog {
    QStringList lines;
    CapturedLog()
    {
        setLogSink([this](const QString &line) { lines << line; });
    }
    ~CapturedLog() { setLogSink(nullptr); }
};

// A named function, so the logged line can be checked for the function where the assertion failed.
void misuse()
{
    // The condition is always false, so this assertion always fires.
    KT_ASSERT(1 + 1 == 3, QStringLiteral("Expected a callback block"));
}
} // namespace

TEST(PlatformDiagnostics, AssertionLogsAndRaises)
{
    CapturedLog log;
    try {
        misuse();
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(e.reason(), "Expected a callback block");
        // what() joins the exception's name and reason with ": ".
        EXPECT_STREQ(e.what(), "NSInternalInconsistencyException: Expected a callback block");
    }
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("Assertion failure in "));
    EXPECT_TRUE(log.lines[0].contains("misuse"));
    EXPECT_TRUE(log.lines[0].endsWith(": Expected a callback block"));
}

TEST(PlatformDiagnostics, AssertionThatHoldsDoesNothing)
{
    CapturedLog log;
    EXPECT_NO_THROW(KT_ASSERT(true, QStringLiteral("never")));
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(PlatformDiagnostics, ErrorsArePresentedOnTheMainThread)
{
    std::atomic<bool> onMain{false};
    Error seen;
    bool presented = false;
    // The presenter captures locals by reference, so it is cleared before the test returns and
    // they go out of scope.
    setErrorPresenter([&](const Error &error) {
        onMain = isMainThread();
        seen = error;
        presented = true;
    });
    // The error is raised on a worker thread, yet the presenter must see itself on the main
    // thread.
    std::unique_ptr<QThread> worker(QThread::create([] {
        presentError({kKanteloErrorDomain, 7, "Could not save", "Try again", {}});
    }));
    worker->start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return presented; }));
    worker->wait();
    setErrorPresenter(nullptr);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen.domain, "Kantelo Domain");
    EXPECT_EQ(seen.code, 7);
    EXPECT_EQ(seen.description, "Could not save");
}

TEST(PlatformDiagnostics, DefaultErrorPresenterLogs)
{
    CapturedLog log;
    presentError({kKanteloErrorDomain, 3, "Disk full", {}, {}});
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains("Disk full"));
}

TEST(PlatformDiagnostics, AlertWithoutWindowsLogsAndTakesTheFirstButton)
{
    CapturedLog log;
    AlertRequest request;
    request.messageText = "Could not save changes while quitting. Quit anyway?";
    request.buttons = {"Don't quit", "Quit anyway"};
    // With no presenter installed, runAlert logs the message and answers 0, the first button.
    EXPECT_EQ(runAlert(request), 0);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains("Quit anyway?"));
}

TEST(PlatformDiagnostics, AlertAskedFromAWorkerIsAnsweredOnMain)
{
    std::atomic<bool> onMain{false};
    setAlertPresenter([&](const AlertRequest &request) {
        onMain = isMainThread();
        // Picks the last button: with three buttons this gives 2.
        return int(request.buttons.size()) - 1;
    });
    std::atomic<int> answer{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        AlertRequest request;
        request.buttons = {"A", "B", "C"};
        answer = runAlert(request);
    }));
    worker->start();
    // The main thread keeps its event loop turning until the worker ends, so the request sent from
    // the worker can be answered on the main thread.
    EXPECT_TRUE(spinEventLoopUntil([&] { return worker->isFinished(); }, 5, testsupport::kHangGuardMs));
    worker->wait();
    setAlertPresenter(nullptr);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(answer, 2);
}

TEST(PlatformDiagnostics, AlertAnswerOutOfRangeFallsBackToTheDefault)
{
    // 9 is out of range for two buttons, so runAlert falls back to 0.
    setAlertPresenter([](const AlertRequest &) { return 9; });
    AlertRequest request;
    request.buttons = {"OK", "Cancel"};
    EXPECT_EQ(runAlert(request), 0);
    setAlertPresenter(nullptr);
}

TEST(PlatformDiagnostics, EveryLineOnStandardErrorIsAnErrorOrAWarning)
{
    const QString path = testsupport::scratchDir() + QStringLiteral("/stderr.txt");
    // Flushed first so output buffered earlier does not end up in the file; file descriptor 2 is
    // then pointed at the file and restored afterwards.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    logLine(QStringLiteral("KTImageOverlayLayer: No image when encoding /x.png"));
    logLine(QStringLiteral("ERROR: Couldn't read frame archive /y"));
    logLine(QStringLiteral("Warning: ignoring z"));
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A line without a prefix gains "Warning: ", while lines that already begin with "ERROR:" or
    // "Warning:" pass unchanged.
    EXPECT_EQ(written.readAll(), "Warning: KTImageOverlayLayer: No image when encoding /x.png\n"
                                 "ERROR: Couldn't read frame archive /y\nWarning: ignoring z\n");
}

// A line's controls and turns of direction are written out, alike from a
// string and, for a signal's handler, from its bytes; nothing else changes.
TEST(PlatformDiagnostics, ControlsAndTurnsOfDirectionAreShownAsEscapes)
{
    // Spaces, no-break and ideographic spaces, the zero-width space, é and the emoji stay as they
    // are; tab, CR, LF, ESC, NEL, direction marks and the line separator become escapes; the final
    // backslash and x are kept as typed.
    const QString text = QStringLiteral("a  b\u00a0\u3000\t\r\n\x1b\u0085\u061c\u200e\u202a\u202e\u2028\u2066\u2069"
                                        "\u200b\u00e9\U0001F600\\x");
    const QString shown = visibleControls(text);
    EXPECT_EQ(shown, QStringLiteral("a  b\u00a0\u3000\\t\\r\\n\\x1b\\x85\\u061c\\u200e\\u202a\\u202e\\u2028"
                                    "\\u2066\\u2069\u200b\u00e9\U0001F600\\x"));
    const QByteArray bytes = text.toUtf8();
    // visibleControlsInto returns how many bytes it wrote into out, and this length sizes the
    // QByteArray it is compared with.
    char out[256];
    EXPECT_EQ(
        QByteArray(out, qsizetype(visibleControlsInto(bytes.constData(), std::size_t(bytes.size()), out, sizeof out))),
        shown.toUtf8());
    // Bytes that are not UTF-8 pass as they are; an escape that would not fit is left out whole.
    EXPECT_EQ(QByteArray(out, qsizetype(visibleControlsInto("\xff\xfe\x1b", 3, out, 4))), QByteArray("\xff\xfe"));
}
