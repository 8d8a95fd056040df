// The drawn widgets, offscreen: switch states and the pixels of the switch
// and of the rounded frames at their coordinates.
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "ui/rounded_frame.h"
#include "ui/toggle_switch.h"
#include "ui/tool_tip.h"

using tarnlow::ui::RoundedEntry;
using tarnlow::ui::RoundedText;
using tarnlow::ui::ToggleButton;
using tarnlow::ui::ToggleSwitch;
using tarnlow::ui::ToolTip;
using tarnlow::ui::Variable;

namespace {

// grab() paints the widget into a pixmap even when it is not shown. The coordinates are the
// image's own, so they match the widget's at a scale factor of 1.
QColor pixel(QWidget& widget, int x, int y) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(x, y);
}

}  // namespace

// QTest runs the private slots as separate tests, and each builds its own widgets. The mouse
// cursor is shared between them, so the tool tip tests place it themselves before they call
// leave().
class DrawnWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void switchStartsFromItsVariableAndWritesItsValues() {
    // Neither value: off; the first click writes the on value.
    auto theme = std::make_shared<QVariant>(QString("sepia"));
    int calls = 0;
    QVariant seen;
    ToggleSwitch dark(
        nullptr, theme,
        [&] {
          ++calls;
          seen = *theme;
        },
        QColor("#f0f0f0"), QString("dark"), QString("light"));
    QVERIFY(!dark.is_on());
    QTest::mouseClick(&dark, Qt::LeftButton);
    QVERIFY(dark.is_on());
    QCOMPARE(*theme, QVariant(QString("dark")));
    QCOMPARE(seen, QVariant(QString("dark")));  // the command sees the new value
    QTest::mouseClick(&dark, Qt::LeftButton);
    QCOMPARE(*theme, QVariant(QString("light")));
    // One call for each of the two clicks; building the switch made none.
    QCOMPARE(calls, 2);

    // A handler sets the value back: update_state shows it, and the next
    // click flips from there.
    auto on = std::make_shared<QVariant>(true);
    // Without values of its own the switch uses true and false.
    ToggleSwitch login(nullptr, on);
    QVERIFY(login.is_on());
    login.toggle();
    *on = true;
    // The variable has no way to tell the switch of a change: after the assignment it still shows
    // off, until update_state reads the value again.
    QVERIFY(!login.is_on());
    login.update_state();
    QVERIFY(login.is_on());
    login.toggle();
    QCOMPARE(*on, QVariant(false));
  }

  void switchPixelsLandWhereTheyShould() {
    auto value = std::make_shared<QVariant>(false);
    ToggleSwitch sw(nullptr, value, {}, QColor("#123456"));
    QCOMPARE(sw.size(), QSize(44, 24));
    // One point, with the colour expected there in either state.
    struct Probe {
      int x, y;
      const char* off;
      const char* on;
    };
    // The knob is 16 wide and moves by 18, so x = 12 and x = 30 are its two centres. x = 40 lies
    // beyond the knob in both states and shows the track alone.
    const Probe probes[] = {
        {0, 0, "#123456", "#123456"},    // canvas around the track
        {43, 23, "#123456", "#123456"},  //
        {12, 12, "#ffffff", "#007acc"},  // knob off (4..20) / track on
        {30, 12, "#cccccc", "#ffffff"},  // track off / knob on (22..38)
        {5, 3, "#123456", "#123456"},    // outside the left oval's curve
        {12, 2, "#cccccc", "#007acc"},   // top edge of the track's middle
        {40, 12, "#cccccc", "#007acc"},  // right end of the track
    };
    // Off comes first because the switch starts from false; the single toggle then leaves it on
    // for the checks after the loop.
    for (bool state : {false, true}) {
      if (state) sw.toggle();
      for (const auto& p : probes) {
        QCOMPARE(pixel(sw, p.x, p.y).name(), QString(state ? p.on : p.off));
      }
    }
    sw.set_bg(QColor("#202020"));
    QCOMPARE(pixel(sw, 0, 0).name(), QString("#202020"));
    // The knob is still at its on place: a new background neither moves it nor recolours it.
    QCOMPARE(pixel(sw, 30, 12).name(), QString("#ffffff"));
  }

  // A click on the caption could be handled by the label and again by the frame around it. Two
  // toggles would cancel out, so both the value and the number of calls are checked.
  void captionClickTogglesOnceAndCallsTheCommandOnce() {
    auto value = std::make_shared<QVariant>(false);
    int calls = 0;
    ToggleButton button(nullptr, "Sound", value, [&] { ++calls; });
    button.resize(200, 30);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(button.label(), Qt::LeftButton);
    QCOMPARE(*value, QVariant(true));
    QCOMPARE(calls, 1);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(190, 15));  // the frame itself
    QCOMPARE(*value, QVariant(false));
    QCOMPARE(calls, 2);
    button.set_bg(QColor("#333333"));
    // The button passes its background on to the switch inside it.
    QCOMPARE(pixel(*button.toggle_switch(), 0, 0).name(), QString("#333333"));
  }

  void roundedFramesDrawTheirBorderAndPlaceTheInnerWidget() {
    RoundedText text(nullptr);
    text.set_colors(QColor("#101010"), QColor("#202020"), QColor("#e0e0e0"), QColor("#808080"));
    text.resize(200, 100);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    // An inset of 10 on every side: 200 - 20 = 180 and 100 - 20 = 80.
    QCOMPARE(text.text_widget->geometry(), QRect(10, 10, 180, 80));
    QCOMPARE(pixel(text, 0, 0).name(), QString("#101010"));    // around the shape
    QCOMPARE(pixel(text, 1, 50).name(), QString("#808080"));   // left border
    QCOMPARE(pixel(text, 100, 1).name(), QString("#808080"));  // top border
    QCOMPARE(pixel(text, 5, 50).name(), QString("#202020"));   // inside, left of the view
    QCOMPARE(pixel(text, 2, 2).name(), QString("#101010"));    // cut corner
    QCOMPARE(text.text_widget->palette().color(QPalette::Text).name(), QString("#e0e0e0"));

    RoundedEntry entry(nullptr);
    entry.setFixedSize(300, 36);
    entry.show();
    QVERIFY(QTest::qWaitForWindowExposed(&entry));
    // Here the margins differ: 8 on the left, 300 - 288 = 12 on the right, and 5 above and below.
    // No colours were set, so the probes that follow read the defaults.
    QCOMPARE(entry.entry->geometry(), QRect(8, 5, 280, 26));
    QCOMPARE(pixel(entry, 150, 1).name(), QString("#cccccc"));
    QCOMPARE(pixel(entry, 0, 18).name(), QString("#f0f0f0"));
  }

  void tipOpensAfter200msAboveItsWidgetOrBelowAtTheTop() {
    QWidget low;
    low.setGeometry(100, 300, 120, 30);
    low.show();
    QVERIFY(QTest::qWaitForWindowExposed(&low));
    ToolTip tip(&low, "Copies are checked with SHA-256.");
    QElapsedTimer since_enter;
    // Started before enter(), so the measured time cannot come out shorter than the tip's own
    // delay.
    since_enter.start();
    tip.enter();
    QVERIFY(!tip.tipwindow());
    // The second is slack for a busy machine; the lower bound below is the real check.
    QTRY_VERIFY_WITH_TIMEOUT(tip.tipwindow() != nullptr, 1000);
    QVERIFY(since_enter.elapsed() >= 200);
    const QRect shown = tip.tipwindow()->geometry();
    const QPoint origin = low.mapToGlobal(QPoint(0, 0));
    QCOMPARE(shown.left(), origin.x());
    // QRect::bottom() is the last row inside, hence the + 1: a tip 20 high at y = 270 ends at 289,
    // and 289 + 1 + 10 = 300.
    QCOMPARE(shown.bottom() + 1 + 10, origin.y());  // 10 px above
    // Near the right edge at mid-height, to meet the background and not a letter.
    QCOMPARE(pixel(*tip.tipwindow(), shown.width() - 4, shown.height() / 2).name(),
             QString("#ffffe0"));

    // The theme changes while it is open: it keeps its colours; the next
    // tip takes the new ones.
    tip.set_theme("dark");
    QCOMPARE(pixel(*tip.tipwindow(), shown.width() - 4, shown.height() / 2).name(),
             QString("#ffffe0"));
    QCursor::setPos(origin + QPoint(5, 5));  // onto a child: stays
    tip.leave();
    // Time: past the moment a leave would close it.
    QTest::qWait(200);
    QVERIFY(tip.tipwindow());
    QCursor::setPos(QPoint(5, 5));  // away
    tip.leave();
    QTRY_VERIFY_WITH_TIMEOUT(!tip.tipwindow(), 1000);
    tip.enter();
    QTRY_VERIFY_WITH_TIMEOUT(tip.tipwindow() != nullptr, 1000);
    QCOMPARE(
        pixel(*tip.tipwindow(), tip.tipwindow()->width() - 4, tip.tipwindow()->height() / 2).name(),
        QString("#333333"));
    tip.hidetip();

    // At y = 5 there is no room above for the tip and its gap, so it goes below: the widget's top
    // plus its height of 30 plus 10.
    QWidget high;
    high.setGeometry(100, 5, 120, 30);
    high.show();
    QVERIFY(QTest::qWaitForWindowExposed(&high));
    ToolTip below(&high, "x");
    // showtip() opens the tip directly, without the delay that enter() brings.
    below.showtip();
    QVERIFY(below.tipwindow());
    QCOMPARE(below.tipwindow()->width(), 50);  // a narrow text is still 50 wide
    QCOMPARE(below.tipwindow()->y(), high.mapToGlobal(QPoint(0, 0)).y() + 30 + 10);
  }

  void leavingBefore200msNeverOpensAndLongTextsWrap() {
    QWidget widget;
    widget.setGeometry(100, 300, 120, 30);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    ToolTip tip(&widget, QString("word ").repeated(60));
    // Moved away first, since leave() keeps the tip while the cursor is over the widget.
    QCursor::setPos(QPoint(5, 5));
    tip.enter();
    tip.leave();
    // Time: past the 200 ms after which the tip would have opened.
    QTest::qWait(400);
    QVERIFY(!tip.tipwindow());
    tip.showtip();
    // The text is 60 x 5 = 300 characters. Width at most 370 and height above 32 together show
    // that it was broken into lines.
    QVERIFY(tip.tipwindow()->width() <= 350 + 20);
    QVERIFY(tip.tipwindow()->height() > 2 * 16);

    // An empty text opens no window, even when asked for directly.
    ToolTip empty(&widget, "");
    empty.showtip();
    QVERIFY(!empty.tipwindow());
  }
};

// Makes the QApplication that widgets and QCursor need, then runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(DrawnWidgetsTest)
#include "drawn_widgets_test.moc"
