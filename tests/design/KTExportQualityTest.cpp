/*
 * Writes hand-made settings files and reads the export quality from each through KTExportQuality,
 * both as a fraction and as a percent. Unusable text gives 0.9 and 90 with exactly one log line,
 * which starts with "Warning: " and names the key. Usable text gives the fraction and percent it
 * holds. A file with no key gives the default and logs nothing.
 */
#include "support/TestSupport.h"

#include "design/KTExportQuality.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

// The quality as a settings file written by hand holds it: what QSettings
// reads back from the text after "OutputImageQuality=".
TEST(KTExportQuality, AnUnusableSettingGivesTheFactoryQualityAndOneWarning)
{
    QStringList lines;
    // Every log line goes into the list; the scope guard removes the sink however the test ends.
    platform::setLogSink([&lines](const QString &line) { lines << line; });
    const auto unsink = qScopeGuard([] { platform::setLogSink(nullptr); });
    int files = 0;
    // Each call writes a file of its own (quality1.conf, quality2.conf, …), so no reading can see
    // an earlier file's value.
    const auto read = [&files](const QByteArray &text) {
        const QString path = testsupport::scratchDir() + QStringLiteral("/quality%1.conf").arg(++files);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A null QByteArray writes the group without the key; an empty one writes
        // "OutputImageQuality=" with nothing after it. These are the last bad case and the silent
        // case below.
        file.write(text.isNull() ? QByteArray("[General]\n") : "[General]\nOutputImageQuality=" + text + "\n");
        file.close();
        const platform::UserDefaults defaults(path);
        return std::make_pair(KTExportQuality::fromDefaults(defaults), KTExportQuality::percentFromDefaults(defaults));
    };

    for (const QByteArray &bad : {QByteArray("abc"), QByteArray("70, 80"), QByteArray("-5"), QByteArray("0"),
                                  QByteArray("nan"), QByteArray("101"), QByteArray("true"), QByteArray("")}) {
        lines.clear();
        EXPECT_EQ(read(bad), std::make_pair(0.9, 90.0)) << bad.constData();
        ASSERT_EQ(lines.size(), 1) << bad.constData();
        EXPECT_TRUE(lines.first().startsWith("Warning: ")) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains("OutputImageQuality")) << lines.first().toStdString();
    }
    lines.clear();
    EXPECT_EQ(read("75"), std::make_pair(0.75, 75.0));
    // Spaces around the number are accepted: " 100 " reads as 1.0 and 100.
    EXPECT_EQ(read(" 100 "), std::make_pair(1.0, 100.0));
    EXPECT_EQ(read(QByteArray()), std::make_pair(0.9, 90.0)) << "no setting at all is no fault";
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
}
