// The timer, pictures and bevels.

#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/GuiHelpers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <string>

namespace {

// Each test starts the GUI and sets a known application title, which the error box test reads back
// and the teardown clears so later tests don't inherit it.
class ExtCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartGui();
        Application->SetTitle("Test Title");
    }
    void TearDown() override { Application->SetTitle(""); }
};

TEST_F(ExtCtrlsTest, TimerRunsOnTimerWhileEnabledAndStopsWhenDisabled)
{
    TTimer timer;
    // A second timer on the same interval is the clock: counting its ticks shows several periods
    // passed while the first timer stayed silent.
    TTimer clock; // counts periods while the first one is off
    int ticks = 0;
    int clockTicks = 0;
    timer.SetInterval(10);
    clock.SetInterval(10);
    timer.OnTimer = [&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    };
    clock.OnTimer = [&](TObject*) { ++clockTicks; };
    EXPECT_TRUE(timer.Enabled()); // running from creation on
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));

    timer.SetEnabled(false);
    // The count is taken after disabling, so any later tick means the timer still ran.
    const int stoppedAt = ticks;
    // The clock's count is reset so the wait spans five periods from this point on.
    clockTicks = 0;
    ASSERT_TRUE(WaitUntil([&] { return clockTicks >= 5; }));
    EXPECT_EQ(ticks, stoppedAt);

    timer.SetEnabled(true);
    // The timer is enabled again but with a zero interval, and it is still expected not to tick.
    timer.SetInterval(0); // no interval, no timer
    clockTicks = 0;
    ASSERT_TRUE(WaitUntil([&] { return clockTicks >= 5; }));
    EXPECT_EQ(ticks, stoppedAt);
}

TEST_F(ExtCtrlsTest, FailureInsideOnTimerGoesToTheErrorBoxAndTheTimerGoesOn)
{
    TTimer timer;
    timer.SetInterval(10);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) {
        if (++ticks == 1)
            throw EInvalidOperation("Cannot hide a window while a box is open");
    };
    // The next message box is answered with Ok, and the returned record keeps its title and text
    // for the checks below.
    auto box = AnswerNextBox(QMessageBox::Ok);
    // Reaching three ticks shows the timer went on after its first tick threw.
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    ASSERT_TRUE(box->Answered);
    EXPECT_EQ(box->Title, "Test Title");
    EXPECT_EQ(box->Text, "Cannot hide a window while a box is open");
}

// Encodes the image as PNG bytes in memory, so LoadFromData gets real picture data.
QByteArray PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(ExtCtrlsTest, ImageShowsItsPictureStretchedOrAtItsOwnSize)
{
    TForm form;
    form.SetClientWidth(300);
    form.SetClientHeight(200);
    TImage image(form);
    image.SetBounds(10, 10, 129, 129);
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QByteArray png = PngOf(picture);
    image.Picture().LoadFromData(png.constData(), static_cast<std::size_t>(png.size()));
    EXPECT_EQ(image.Picture().Width(), 32);
    EXPECT_EQ(image.Picture().Height(), 16);
    auto* label = static_cast<QLabel*>(image.Widget());
    EXPECT_EQ(label->pixmap().size(), QSize(32, 16));
    EXPECT_FALSE(label->hasScaledContents());
    image.SetStretch(true);
    EXPECT_TRUE(label->hasScaledContents());
    form.Show();
    const QImage shot = form.Widget()->grab().toImage();
    // At its own size the 32 x 16 picture covers only x 10..41 and y 10..25, so (130, 130), inside
    // the 129 x 129 bounds, is blue only when the picture is stretched.
    EXPECT_EQ(QColor(shot.pixel(10 + 120, 10 + 120)), QColor(Qt::blue)); // stretched over 129 x 129

    const char junk[] = "not a picture";
    // All 14 bytes, including the closing null, are passed, and none of them form a picture.
    EXPECT_THROW(image.Picture().LoadFromData(junk, sizeof junk), EInvalidOperation);
    EXPECT_THROW(image.Picture().LoadFromFile("C:\\no\\such\\picture.bmp"), EFOpenError);
}

TEST_F(ExtCtrlsTest, BevelLineIsDrawnWhereItsShapeSays)
{
    TForm form;
    form.SetClientWidth(200);
    form.SetClientHeight(100);
    TBevel line(form);
    line.SetShape(bsTopLine);
    line.SetBounds(10, 50, 180, 50);
    form.Show();
    const QImage shot = form.Widget()->grab().toImage();
    // Point (100, 20) lies above the bevel, which starts at y 50, so it shows the form's
    // background.
    const QColor background = shot.pixel(100, 20);
    EXPECT_NE(QColor(shot.pixel(100, 50)), background); // the line's dark half
    EXPECT_EQ(QColor(shot.pixel(100, 75)), background); // nothing below it
    SaveScreenshot(form, "extctrls-bevel");
}

} // namespace
