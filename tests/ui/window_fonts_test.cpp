// The window's own font, loaded from the assets; a missing file is a
// warning and leaves Qt's substitute.
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QtTest>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "ui/window_fonts.h"

class WindowFontsTest : public QObject {
  Q_OBJECT

 private slots:
  // First, while no font is loaded: a folder without the assets.
  void aMissingFontIsAWarningAndNoFailure() {
    tarnlow::testing::TempDir empty;
    QVERIFY(QDir::setCurrent(QString::fromStdString(empty.path().string())));
    tarnlow::testing::LogCapture log;
    QVERIFY(!tarnlow::ui::load_window_fonts());
    QCOMPARE(log.messages("WARNING").size(), std::size_t{2});
    QVERIFY(QString::fromStdString(log.messages("WARNING")[0])
                .startsWith("Window font unavailable, a substitute is shown: "));
  }

  void theFontComesFromTheAssetsInBothWeights() {
    QVERIFY(QDir::setCurrent(QStringLiteral(TARNLOW_SOURCE_DIR)));
    QVERIFY(tarnlow::ui::load_window_fonts());
    QFont regular(QStringLiteral("Nunito"), 12);
    QCOMPARE(QFontInfo(regular).family(), QStringLiteral("Nunito"));
    QFont bold = regular;
    bold.setBold(true);
    QVERIFY(QFontInfo(bold).bold());
    QCOMPARE(QFontInfo(bold).family(), QStringLiteral("Nunito"));
  }
};

QTEST_MAIN(WindowFontsTest)
#include "window_fonts_test.moc"
