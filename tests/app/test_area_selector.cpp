// The recording area picked over a still picture: drawing, moving, resizing
// and typing the area, in the picture's pixels whatever the widget's scale, and
// how a session ends.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QtTest>
#include <memory>

#include "recorder/area_selector.hpp"

using lumivex::recorder::AreaSelector;

namespace {

// The colour of every test picture; outside_is_dimmed checks that a point inside the area keeps
// exactly this colour.
const QColor kPictureColor(200, 100, 50);

// A selector of `widget` logical pixels over a picture of `picture` pixels.
std::unique_ptr<AreaSelector> make_selector(QSize picture, QSize widget, QRect remembered = {}) {
    // When the widget's size differs from the picture's, the selector has to scale; the tests use
    // factors of 1, 2 and 2.5.
    QImage image(picture, QImage::Format_RGB32);
    image.fill(kPictureColor);
    auto selector = std::make_unique<AreaSelector>(image, remembered);
    selector->resize(widget);
    selector->show();
    // Returns null if the window is never exposed, which is why every test starts with
    // QVERIFY(selector).
    if (!QTest::qWaitForWindowExposed(selector.get())) return nullptr;
    return selector;
}

// By hand: QTest takes a point of (0, 0) for the widget's centre.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                Qt::MouseButtons held) {
    // pos is in widget coordinates and also mapped to global. `button` is the button this event
    // changes, and `held` is the set still down after it, so a release passes NoButton.
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press, a move to the midpoint (integer division), a move to the end, then release, so the
// selector sees movement before the final position.
void drag(QWidget* widget, QPoint from, QPoint to) {
    send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send_mouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send_mouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The edit is cleared first, so the typed text replaces the old value; Return then commits it.
void type_into(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

class AreaSelectorTest : public QObject {
    Q_OBJECT

  private slots:
    // Both end pixels count, so width = |to − from| + 1 in widget pixels, times the scale. For
    // scale 2, from x 50 to 149 gives 2 × 50 = 100 and (149 + 1) × 2 = 300, which is 200 wide. For
    // scale 2.5, the last column 399 reaches (399 + 1) × 2.5 = 1000.
    void draws_in_picture_pixels_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        // Both the pressed and the released pixel are inside the area.
        QTest::newRow("scale 1") << QSize(800, 600) << QSize(800, 600) << QPoint(100, 200)
                                 << QPoint(299, 349) << QRect(100, 200, 200, 150);
        QTest::newRow("scale 1, up and left")
            << QSize(800, 600) << QSize(800, 600) << QPoint(299, 349) << QPoint(100, 200)
            << QRect(100, 200, 200, 150);
        QTest::newRow("scale 1, whole") << QSize(800, 600) << QSize(800, 600) << QPoint(0, 0)
                                        << QPoint(799, 599) << QRect(0, 0, 800, 600);
        QTest::newRow("scale 2") << QSize(800, 600) << QSize(400, 300) << QPoint(50, 150)
                                 << QPoint(149, 224) << QRect(100, 300, 200, 150);
        QTest::newRow("scale 2, whole") << QSize(800, 600) << QSize(400, 300) << QPoint(0, 0)
                                        << QPoint(399, 299) << QRect(0, 0, 800, 600);
        QTest::newRow("scale 2, whole, backwards")
            << QSize(800, 600) << QSize(400, 300) << QPoint(399, 299) << QPoint(0, 0)
            << QRect(0, 0, 800, 600);
        QTest::newRow("scale 2.5, whole") << QSize(1000, 750) << QSize(400, 300) << QPoint(0, 0)
                                          << QPoint(399, 299) << QRect(0, 0, 1000, 750);
        // Dragged past the widget: still inside the picture.
        QTest::newRow("scale 2, beyond") << QSize(800, 600) << QSize(400, 300) << QPoint(300, 200)
                                         << QPoint(450, 380) << QRect(600, 400, 200, 200);
    }
    void draws_in_picture_pixels() {
        QFETCH(QSize, picture);
        QFETCH(QSize, widget);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);
        auto selector = make_selector(picture, widget);
        QVERIFY(selector);
        QCOMPARE(selector->size(), widget);
        // With no remembered area, the selector starts with an empty area.
        QVERIFY(selector->area().isEmpty());
        drag(selector.get(), from, to);
        QCOMPARE(selector->area(), expected);
        // The edits show the size in picture pixels, not widget pixels.
        QCOMPARE(selector->width_edit()->text(), QString::number(expected.width()));
        QCOMPARE(selector->height_edit()->text(), QString::number(expected.height()));
    }

    void a_click_leaves_the_area() {
        auto selector = make_selector({800, 600}, {800, 600}, {100, 100, 200, 100});
        QVERIFY(selector);
        // A click without movement is not a drag, so the remembered area stays as it was.
        QTest::mouseClick(selector.get(), Qt::LeftButton, {}, {500, 400});
        QCOMPARE(selector->area(), QRect(100, 100, 200, 100));
        // A new drag outside replaces it.
        drag(selector.get(), {500, 400}, {509, 419});
        // From (500, 400) to (509, 419) inclusive gives 10x20.
        QCOMPARE(selector->area(), QRect(500, 400, 10, 20));
    }

    // A drag that starts inside moves the area by the offset times the scale and keeps it within
    // the picture. At scale 1, +599 in x would put the left edge at 699, so it is held at 800 −
    // 200 = 600. At scale 2, (+10, −10) becomes (+20, −20), which gives (120, 80). Down by 224
    // becomes +448, which is held at y = 600 − 100 = 500.
    void moves_by_dragging_inside_data() {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        // The picture is 800x600 with the area at (100,100) 200x100.
        QTest::newRow("scale 1") << QSize(800, 600) << QPoint(200, 150) << QPoint(250, 170)
                                 << QRect(150, 120, 200, 100);
        QTest::newRow("scale 1, past the right")
            << QSize(800, 600) << QPoint(200, 150) << QPoint(799, 150) << QRect(600, 100, 200, 100);
        QTest::newRow("scale 1, past the top left")
            << QSize(800, 600) << QPoint(200, 150) << QPoint(0, 0) << QRect(0, 0, 200, 100);
        QTest::newRow("scale 2") << QSize(400, 300) << QPoint(100, 75) << QPoint(110, 65)
                                 << QRect(120, 80, 200, 100);
        QTest::newRow("scale 2, past the bottom")
            << QSize(400, 300) << QPoint(100, 75) << QPoint(100, 299) << QRect(100, 500, 200, 100);
    }
    void moves_by_dragging_inside() {
        QFETCH(QSize, widget);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);
        auto selector = make_selector({800, 600}, widget, {100, 100, 200, 100});
        QVERIFY(selector);
        drag(selector.get(), from, to);
        QCOMPARE(selector->area(), expected);
    }

    // Edges can be grabbed from a few pixels on either side: the left edge from x 96, the right
    // from x 300 (the first column outside), and the corners from points such as (97, 97) and
    // (302, 98). At scale 2, the widget point (50, 100) is the picture's bottom-left corner (100,
    // 200); (−10, +10) becomes (−20, +20), which gives x 80 and a size of 220x120.
    void resizes_by_edges_and_corners_data() {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        // The picture is 800x600 with the area at (100,100) 200x100.
        QTest::newRow("right") << QSize(800, 600) << QPoint(300, 150) << QPoint(350, 160)
                               << QRect(100, 100, 250, 100);
        QTest::newRow("left, from just outside")
            << QSize(800, 600) << QPoint(96, 150) << QPoint(46, 150) << QRect(50, 100, 250, 100);
        QTest::newRow("top") << QSize(800, 600) << QPoint(200, 101) << QPoint(200, 81)
                             << QRect(100, 80, 200, 120);
        QTest::newRow("bottom") << QSize(800, 600) << QPoint(200, 199) << QPoint(200, 179)
                                << QRect(100, 100, 200, 80);
        QTest::newRow("bottom right")
            << QSize(800, 600) << QPoint(300, 200) << QPoint(320, 230) << QRect(100, 100, 220, 130);
        QTest::newRow("top left") << QSize(800, 600) << QPoint(97, 97) << QPoint(107, 117)
                                  << QRect(110, 120, 190, 80);
        QTest::newRow("top right")
            << QSize(800, 600) << QPoint(302, 98) << QPoint(312, 88) << QRect(100, 90, 210, 110);
        // Dragging the left edge past the right one stops it at x 299, leaving the area 1 pixel
        // wide; it does not flip.
        QTest::newRow("left past the right")
            << QSize(800, 600) << QPoint(100, 150) << QPoint(600, 150) << QRect(299, 100, 1, 100);
        // The right edge stops at the picture's edge, 800, so the width is 700.
        QTest::newRow("right past the picture")
            << QSize(800, 600) << QPoint(300, 150) << QPoint(799, 150) << QRect(100, 100, 700, 100);
        QTest::newRow("scale 2, right")
            << QSize(400, 300) << QPoint(150, 75) << QPoint(175, 75) << QRect(100, 100, 250, 100);
        QTest::newRow("scale 2, bottom left")
            << QSize(400, 300) << QPoint(50, 100) << QPoint(40, 110) << QRect(80, 100, 220, 120);
    }
    void resizes_by_edges_and_corners() {
        QFETCH(QSize, widget);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);
        auto selector = make_selector({800, 600}, widget, {100, 100, 200, 100});
        QVERIFY(selector);
        drag(selector.get(), from, to);
        QCOMPARE(selector->area(), expected);
    }

    // A typed size keeps the top-left corner and is clipped to the picture: 9999 becomes 800 − 100
    // = 700, and a height of 600 becomes 600 − 100 = 500. Spaces are trimmed. Zero, negative,
    // non-numeric, partly numeric and empty input leave the area unchanged, and the edit then
    // shows the current value again.
    void typed_size_data() {
        QTest::addColumn<bool>("width");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QString>("shown");
        // The picture is 800x600 with the area at (100,100) 200x100.
        QTest::newRow("width") << true << "300" << QRect(100, 100, 300, 100) << "300";
        QTest::newRow("height") << false << "50" << QRect(100, 100, 200, 50) << "50";
        QTest::newRow("odd width") << true << "301" << QRect(100, 100, 301, 100) << "301";
        QTest::newRow("width clipped") << true << "9999" << QRect(100, 100, 700, 100) << "700";
        QTest::newRow("height clipped") << false << "600" << QRect(100, 100, 200, 500) << "500";
        QTest::newRow("spaces") << true << " 120 " << QRect(100, 100, 120, 100) << "120";
        QTest::newRow("zero") << true << "0" << QRect(100, 100, 200, 100) << "200";
        QTest::newRow("negative") << false << "-5" << QRect(100, 100, 200, 100) << "100";
        QTest::newRow("garbage") << true << "abc" << QRect(100, 100, 200, 100) << "200";
        QTest::newRow("half a number") << false << "12x" << QRect(100, 100, 200, 100) << "100";
        QTest::newRow("empty") << true << "" << QRect(100, 100, 200, 100) << "200";
    }
    void typed_size() {
        QFETCH(bool, width);
        QFETCH(QString, typed);
        QFETCH(QRect, expected);
        QFETCH(QString, shown);
        auto selector = make_selector({800, 600}, {800, 600}, {100, 100, 200, 100});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        QLineEdit* edit = width ? selector->width_edit() : selector->height_edit();
        type_into(edit, typed);
        QCOMPARE(selector->area(), expected);
        QCOMPARE(edit->text(), shown);
        // Enter in an edit applies the size only.
        QCOMPARE(accepted.count(), 0);
        QVERIFY(selector->isVisible());
    }

    void typed_size_then_enter_accepts_it() {
        auto selector = make_selector({800, 600}, {800, 600});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        // No area yet: the size is cut from the whole picture.
        type_into(selector->width_edit(), "640");
        type_into(selector->height_edit(), "480");
        QCOMPARE(selector->area(), QRect(0, 0, 640, 480));
        QTest::keyClick(selector.get(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.at(0).at(0).toRect(), QRect(0, 0, 640, 480));
    }

    void enter_accepts() {
        auto selector = make_selector({800, 600}, {400, 300});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        QSignalSpy cancelled(selector.get(), &AreaSelector::cancelled);
        // At scale 2, (10, 20) to (59, 69) gives (20, 40) and (59 − 10 + 1) × 2 = 100 on each
        // side. Key_Enter (the keypad key) accepts just as Return does.
        drag(selector.get(), {10, 20}, {59, 69});
        QTest::keyClick(selector.get(), Qt::Key_Enter);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.at(0).at(0).toRect(), QRect(20, 40, 100, 100));
        QVERIFY(!selector->isVisible());
        // Closing afterwards ends nothing more.
        selector->close();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(cancelled.count(), 0);
    }

    void double_click_inside_accepts() {
        auto selector = make_selector({800, 600}, {800, 600}, {100, 100, 200, 100});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        // Outside: nothing.
        QTest::mouseClick(selector.get(), Qt::LeftButton, {}, {500, 400});
        QTest::mouseDClick(selector.get(), Qt::LeftButton, {}, {500, 400});
        QTest::mouseRelease(selector.get(), Qt::LeftButton, {}, {500, 400});
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(selector->area(), QRect(100, 100, 200, 100));
        QTest::mouseClick(selector.get(), Qt::LeftButton, {}, {200, 150});
        QTest::mouseDClick(selector.get(), Qt::LeftButton, {}, {200, 150});
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.at(0).at(0).toRect(), QRect(100, 100, 200, 100));
        QVERIFY(!selector->isVisible());
        // This release comes after the selector has closed and must not change the accepted area.
        QTest::mouseRelease(selector.get(), Qt::LeftButton, {}, {200, 150});
        QCOMPARE(selector->area(), QRect(100, 100, 200, 100));
    }

    // 0 is Esc on the selector, 1 is Esc in the width edit, 2 is close(), and 3 is a click on the
    // cancel button.
    void escape_and_closing_cancel_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Esc") << 0;
        QTest::newRow("Esc in an edit") << 1;
        QTest::newRow("closing") << 2;
        QTest::newRow("cancel button") << 3;
    }
    void escape_and_closing_cancel() {
        QFETCH(int, how);
        auto selector = make_selector({800, 600}, {800, 600}, {100, 100, 200, 100});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        QSignalSpy cancelled(selector.get(), &AreaSelector::cancelled);
        if (how == 0) QTest::keyClick(selector.get(), Qt::Key_Escape);
        if (how == 1) QTest::keyClick(selector->width_edit(), Qt::Key_Escape);
        if (how == 2) selector->close();
        if (how == 3) QTest::mouseClick(selector->cancel_button(), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!selector->isVisible());
        // After the cancel, another close and another Esc emit nothing more: each showing ends
        // once.
        selector->close();
        QTest::keyClick(selector.get(), Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(accepted.count(), 0);
    }

    void accepting_without_an_area_does_nothing() {
        auto selector = make_selector({800, 600}, {800, 600});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        QSignalSpy cancelled(selector.get(), &AreaSelector::cancelled);
        // With no area, Return, a double-click and the accept button all do nothing, and the
        // selector stays open; the button is disabled until an area exists.
        QTest::keyClick(selector.get(), Qt::Key_Return);
        QTest::mouseDClick(selector.get(), Qt::LeftButton, {}, {400, 300});
        QTest::mouseRelease(selector.get(), Qt::LeftButton, {}, {400, 300});
        QVERIFY(!selector->accept_button()->isEnabled());
        selector->accept_button()->click();
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(cancelled.count(), 0);
        QVERIFY(selector->isVisible());
        // The accept button comes with an area, and accepts it.
        selector->set_area({10, 10, 5, 5});
        QVERIFY(selector->accept_button()->isEnabled());
        QTest::mouseClick(selector->accept_button(), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.at(0).at(0).toRect(), QRect(10, 10, 5, 5));
    }

    void each_showing_ends_once() {
        auto selector = make_selector({800, 600}, {800, 600}, {100, 100, 200, 100});
        QVERIFY(selector);
        QSignalSpy accepted(selector.get(), &AreaSelector::accepted);
        QSignalSpy cancelled(selector.get(), &AreaSelector::cancelled);
        // Return accepts and hides the selector. The second showing ends with Esc, and the Return
        // after it, when the selector is hidden again, counts for nothing, so each signal is
        // emitted once.
        QTest::keyClick(selector.get(), Qt::Key_Return);
        selector->show();
        QVERIFY(QTest::qWaitForWindowExposed(selector.get()));
        QTest::keyClick(selector.get(), Qt::Key_Escape);
        QTest::keyClick(selector.get(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(cancelled.count(), 1);
    }

    void set_area_clips() {
        auto selector = make_selector({800, 600}, {400, 300});
        QVERIFY(selector);
        // set_area clips to the picture: 700 + 300 is held at 800, so the width is 100; 500 + 300
        // is held at 600, so the height is 100.
        selector->set_area({700, 500, 300, 300});
        QCOMPARE(selector->area(), QRect(700, 500, 100, 100));
        QCOMPARE(selector->width_edit()->text(), QString("100"));
        // An area that lies entirely outside the picture (x 900 > 800) becomes empty, and the
        // width edit is cleared.
        selector->set_area({900, 0, 10, 10});
        QVERIFY(selector->area().isEmpty());
        QVERIFY(selector->width_edit()->text().isEmpty());
    }

    // A remembered area is clipped the same way: against 300x200, (100, 100) 400x300 becomes
    // 200x100; an area wholly off the picture, or none at all, gives an empty area.
    void remembered_area_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("remembered");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits") << QSize(800, 600) << QRect(100, 100, 200, 100)
                              << QRect(100, 100, 200, 100);
        QTest::newRow("smaller picture")
            << QSize(300, 200) << QRect(100, 100, 400, 300) << QRect(100, 100, 200, 100);
        QTest::newRow("off the picture") << QSize(300, 200) << QRect(500, 500, 100, 100) << QRect();
        QTest::newRow("none") << QSize(800, 600) << QRect() << QRect();
    }
    void remembered_area() {
        QFETCH(QSize, picture);
        QFETCH(QRect, remembered);
        QFETCH(QRect, expected);
        auto selector = make_selector(picture, {400, 300}, remembered);
        QVERIFY(selector);
        QCOMPARE(selector->area(), expected);
        QCOMPARE(selector->width_edit()->text(),
                 expected.isEmpty() ? QString() : QString::number(expected.width()));
    }

    // The bar sits above the area when there is room; an area that touches the top sends it to the
    // bottom, and in both cases it must not overlap the area. toAlignedRect rounds the widget
    // rectangle outward.
    void bar_keeps_off_the_area() {
        auto selector = make_selector({800, 600}, {800, 600}, {100, 400, 600, 150});
        QVERIFY(selector);
        const QRect bar = selector->bar()->geometry();
        QVERIFY(bar.top() < 100);
        QVERIFY(!bar.intersects(selector->area_on_widget().toAlignedRect()));
        // An area reaching the top sends the bar to the bottom.
        selector->set_area({100, 0, 600, 150});
        QVERIFY(selector->bar()->geometry().bottom() > 500);
        QVERIFY(
            !selector->bar()->geometry().intersects(selector->area_on_widget().toAlignedRect()));
    }

    // At scale 2, the area (200, 300) 400x200 appears at (100, 150) 200x100 on the widget. The
    // grab is in device pixels, so logical points are scaled by the ratio before reading. Inside
    // the area the picture's colour is unchanged; outside it is darker.
    void outside_is_dimmed() {
        auto selector = make_selector({800, 600}, {400, 300}, {200, 300, 400, 200});
        QVERIFY(selector);
        QCOMPARE(selector->area_on_widget(), QRectF(100, 150, 200, 100));
        const QImage shown = selector->grab().toImage();
        const qreal ratio = shown.devicePixelRatio();
        const auto at = [&](int x, int y) {
            return shown.pixelColor(qRound(x * ratio), qRound(y * ratio));
        };
        QCOMPARE(at(200, 200).rgb(), kPictureColor.rgb());
        const QColor outside = at(50, 280);
        QVERIFY(outside.red() < kPictureColor.red() - 30);
        QVERIFY(outside.green() < kPictureColor.green() - 20);
        QCOMPARE(selector->windowTitle(), QString("选择录制区域"));
        // The test's unique_ptr owns the selector, so closing it must not delete the widget.
        QVERIFY(!selector->testAttribute(Qt::WA_DeleteOnClose));
    }
};

QTEST_MAIN(AreaSelectorTest)
#include "test_area_selector.moc"
