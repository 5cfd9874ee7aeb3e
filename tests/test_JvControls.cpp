// The PCX picture class, the speed button and the banner label, drawn on real widgets.

#include "platform/jvcl/JvPcx.h"
#include "platform/jvcl/JvSpeedButton.h"
#include "platform/jvcl/JvgLabel.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/GuiHelpers.h"
#include "tests/support/TempDrives.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <fstream>
#include <string>
#include <vector>

namespace {

// ---- PCX ----------------------------------------------------------------------------------

void PutWord(std::vector<unsigned char>& out, std::size_t at, unsigned value)
{
    // Stores the value as two little-endian bytes, low byte first, as PCX header words are laid
    // out: 0x1234 at position 8 gives out[8] = 0x34 and out[9] = 0x12. The vector must already
    // hold at + 2 bytes.
    out[at] = value & 0xFF;
    out[at + 1] = (value >> 8) & 0xFF;
}

// Run-length coding of one span: runs of up to 63 equal bytes; a single byte with both top
// bits set must be written as a run of one.
void EncodeRuns(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out)
{
    // The index advances by the length of each run, so every input byte is emitted exactly once,
    // either as a literal or inside a count/value pair.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        // The count sits in the low six bits of a byte whose top two bits are set, so a run is
        // capped at 63. For example, 70 equal bytes become a run of 63 followed by a run of 7.
        while (i + run < bytes.size() && bytes[i + run] == bytes[i] && run < 63)
            ++run;
        // A count byte is written for real runs and for a lone byte that would otherwise read as a
        // count. The bytes 1,1,1 give 0xC3,0x01, a lone 0xC5 gives 0xC1,0xC5, and a lone 9 is
        // written as just 9.
        if (run > 1 || (bytes[i] & 0xC0) == 0xC0)
            out.push_back(static_cast<unsigned char>(0xC0 | run));
        out.push_back(bytes[i]);
        i += run;
    }
}

// Describes a picture to encode: width and height in pixels, bitsPerPixel per plane, and lines
// holding height * planes * bytesPerLine raw bytes. runsAcrossLines makes the encoder treat all
// lines as one span, so runs may continue from one scan line into the next.
struct PcxPicture {
    int width, height, bitsPerPixel, planes, bytesPerLine;
    // The raw scan lines: planes * bytesPerLine bytes per line.
    std::vector<unsigned char> lines;
    // An empty palette means no trailing palette block is written.
    std::vector<QRgb> palette; // 256 entries for an 8-bit picture with its palette
    bool runsAcrossLines = false;
};

// Builds a 128-byte standard PCX header, then the run-coded scan lines, then an optional
// 256-colour palette. Header fields not set stay zero.
std::vector<unsigned char> EncodePcx(const PcxPicture& p)
{
    std::vector<unsigned char> out(128, 0);
    // Byte 0 is the PCX identifier, byte 1 the version, byte 2 selects run-length coding and byte
    // 3 gives bits per pixel per plane.
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = static_cast<unsigned char>(p.bitsPerPixel);
    PutWord(out, 4, 0);
    PutWord(out, 6, 0);
    // The window edges are inclusive, so a 5-wide picture stores xmax = 4 and a 3-high one stores
    // ymax = 2.
    PutWord(out, 8, p.width - 1);
    PutWord(out, 10, p.height - 1);
    out[65] = static_cast<unsigned char>(p.planes);
    PutWord(out, 66, p.bytesPerLine);
    // This is the byte count of one scan line across all planes, for example 3 planes * 4 bytes =
    // 12 for the 24-bit test.
    const std::size_t lineBytes = std::size_t(p.planes) * p.bytesPerLine;
    if (p.runsAcrossLines) {
        EncodeRuns(p.lines, out);
    } else {
        // Each line is copied out and coded on its own, so no run crosses a line end. lines must
        // hold at least height * lineBytes bytes.
        for (int y = 0; y < p.height; ++y)
            EncodeRuns({p.lines.begin() + y * lineBytes, p.lines.begin() + (y + 1) * lineBytes}, out);
    }
    if (!p.palette.empty()) {
        // The palette follows a 0x0C marker byte as 256 red, green and blue triples, 768 bytes in
        // all.
        out.push_back(0x0C);
        for (QRgb c : p.palette) {
            out.push_back(qRed(c));
            out.push_back(qGreen(c));
            out.push_back(qBlue(c));
        }
    }
    return out;
}

std::vector<QRgb> TestPalette()
{
    // Red is 255 - i, which differs for every index, so all 256 entries are distinct and a wrong
    // index always shows up as a wrong colour.
    std::vector<QRgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = qRgb(255 - i, (i * 7) & 0xFF, i);
    return palette;
}

QImage Decode(const std::vector<unsigned char>& bytes) { return DecodePcx(bytes.data(), bytes.size()); }

TEST(DecodePcx, EightBitWithPalette)
{
    // 5 x 3, lines padded to 6 bytes; values include runs and bytes with the top bits set.
    PcxPicture p{5, 3, 8, 1, 6, {}, TestPalette()};
    // There are three lines of 6 bytes, the last byte of each line being padding the decoder must
    // skip. 200, 0xC5, 255 and 0xC0 have both top bits set and are coded as runs of one; 128 is
    // not.
    p.lines = {1, 1, 1, 200, 0xC5, 0, 9, 9, 9, 9, 9, 0, 255, 0, 128, 0xC0, 7, 0};
    const QImage image = Decode(EncodePcx(p));
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // y * 6 + x picks column x of line y in the 6-byte padded lines, so the padding bytes
            // are never compared.
            EXPECT_EQ(image.pixel(x, y), p.palette[p.lines[y * 6 + x]]);
        }
}

TEST(DecodePcx, TwentyFourBitInThreePlanes)
{
    // Three 8-bit planes hold 3 pixels in 4 bytes per plane, one byte of padding in each.
    PcxPicture p{3, 2, 8, 3, 4, {}, {}};
    // Each line: red plane, green plane, blue plane, 4 bytes each.
    p.lines = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 255, 255, 0, 0, 0, 255, 255, 0, 1, 2, 3, 0};
    const QImage image = Decode(EncodePcx(p));
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 40, 70));
    EXPECT_EQ(image.pixel(2, 0), qRgb(30, 60, 90));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 0, 1));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 2));
    EXPECT_EQ(image.pixel(2, 1), qRgb(0, 255, 3));
}

TEST(DecodePcx, MonochromeBitsHighFirst)
{
    // At 1 bit per pixel, 10 pixels need 2 bytes per line; the last 6 bits of each second byte are
    // padding.
    PcxPicture p{10, 2, 1, 1, 2, {}, {}};
    p.lines = {0b10110000, 0b01000000, 0b00000000, 0b11000000};
    const QImage image = Decode(EncodePcx(p));
    ASSERT_EQ(image.size(), QSize(10, 2));
    const char* expected[] = {"1011000001", "0000000011"};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(image.pixel(x, y), expected[y][x] == '1' ? qRgb(255, 255, 255) : qRgb(0, 0, 0))
                << x << "," << y;
}

TEST(DecodePcx, RunsThatCrossScanLines)
{
    // There are 210 bytes of index 3, the last one changed to 4, coded as one span. The runs cover
    // bytes 0..62, 63..125 and 126..188, so the second run crosses the line end at 70 and the
    // third crosses the one at 140.
    PcxPicture p{70, 3, 8, 1, 70, std::vector<unsigned char>(210, 3), TestPalette(), true};
    p.lines[209] = 4;
    const QImage image = Decode(EncodePcx(p));
    ASSERT_EQ(image.size(), QSize(70, 3));
    EXPECT_EQ(image.pixel(0, 0), p.palette[3]);
    EXPECT_EQ(image.pixel(69, 1), p.palette[3]);
    // Pixel (69,2) is byte 209, the only byte with index 4.
    EXPECT_EQ(image.pixel(69, 2), p.palette[4]);
}

TEST(DecodePcx, DamagedFilesGiveNoPicture)
{
    // An 8-bit picture without a palette block is expected to decode as grey, so index 0x21 reads
    // as (0x21,0x21,0x21). Each line codes to two bytes, 0xC6 0x21.
    PcxPicture p{5, 3, 8, 1, 6, std::vector<unsigned char>(18, 0x21), {}};
    const std::vector<unsigned char> good = EncodePcx(p);
    ASSERT_FALSE(Decode(good).isNull()) << "no palette: grey levels";
    EXPECT_EQ(Decode(good).pixel(0, 0), qRgb(0x21, 0x21, 0x21));

    // Each check copies the good file, applies one change, and passes if decoding gives a null
    // image.
    auto damaged = [&](auto change) {
        std::vector<unsigned char> bytes = good;
        change(bytes);
        return Decode(bytes).isNull();
    };
    // Dropping the final byte leaves the last scan line one run short.
    EXPECT_TRUE(damaged([](auto& b) { b.resize(b.size() - 1); })) << "stream cut short";
    EXPECT_TRUE(damaged([](auto& b) { b.resize(128); })) << "header only";
    EXPECT_TRUE(damaged([](auto& b) { b.resize(100); })) << "header cut short";
    EXPECT_TRUE(damaged([](auto& b) { b[0] = 0x0B; })) << "not a PCX file";
    // This sets 4 bits per pixel with one plane.
    EXPECT_TRUE(damaged([](auto& b) { b[3] = 4; })) << "4-bit pixels";
    // The line is 4 bytes wide while the picture is 5 pixels wide at 8 bits each.
    EXPECT_TRUE(damaged([](auto& b) { PutWord(b, 66, 4); })) << "line narrower than the picture";
    // The window becomes 0..0xFFFF both ways with 0xFFFF bytes per line, far beyond the 6 data
    // bytes in the file.
    EXPECT_TRUE(damaged([](auto& b) { PutWord(b, 8, 0xFFFF), PutWord(b, 10, 0xFFFF), PutWord(b, 66, 0xFFFF); }))
        << "huge picture";
    // xmin becomes 9 while xmax stays 4.
    EXPECT_TRUE(damaged([](auto& b) { PutWord(b, 4, 9); })) << "left edge after the right";
    EXPECT_TRUE(DecodePcx(nullptr, 0).isNull());
}

class JvControlsTest : public ::testing::Test {
protected:
    // This is gtest's per-suite hook, so StartGui runs once before the suite's first test creates
    // any widget.
    static void SetUpTestSuite() { StartGui(); }
};

TEST_F(JvControlsTest, PictureLoadsFromFilesDataAndResources)
{
    TempDrives drives("C");
    PcxPicture p{5, 3, 8, 1, 6, std::vector<unsigned char>(18, 7), TestPalette()};
    const std::vector<unsigned char> pcx = EncodePcx(p);
    {
        std::ofstream out(drives.Host('C', "emblem.pcx"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcx.data()), static_cast<std::streamsize>(pcx.size()));
    }
    QImage png(4, 2, QImage::Format_RGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(QString::fromStdString(drives.Host('C', "strip.png"))));

    TJvPcx picture;
    int changes = 0;
    picture.OnChange = [&] { ++changes; };
    EXPECT_TRUE(picture.Empty());
    picture.LoadFromFile("C:\\emblem.pcx");
    EXPECT_EQ(picture.Width(), 5);
    EXPECT_EQ(picture.Bitmap().pixel(4, 2), p.palette[7]);
    // A lower-case drive letter and a PNG file are accepted as well.
    picture.LoadFromFile("c:\\strip.png");
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(picture.Bitmap().pixel(0, 0), qRgb(0, 255, 0));
    picture.LoadFromData(pcx.data(), pcx.size());
    EXPECT_EQ(picture.Width(), 5);
    // This uses the ":/" Qt resource path form.
    picture.LoadFromResource(":/jvcl-test/glyph.xpm");
    EXPECT_EQ(picture.Bitmap().size(), QSize(4, 3));
    EXPECT_EQ(picture.Bitmap().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(picture.Bitmap().pixel(3, 0), qRgb(0, 0, 255));
    // The same resource without the ":/" prefix must also load, since the count below expects a
    // fifth change.
    picture.LoadFromResource("jvcl-test/glyph.xpm");
    // There were five successful loads in total: the two files, the data and the two resource
    // loads, one OnChange each.
    EXPECT_EQ(changes, 5);

    EXPECT_THROW(picture.LoadFromFile("C:\\missing.pcx"), EFOpenError);
    // Q is not one of the drives set up for this test.
    EXPECT_THROW(picture.LoadFromFile("Q:\\emblem.pcx"), EFOpenError);
    EXPECT_THROW(picture.LoadFromResource(":/jvcl-test/none.png"), EFOpenError);
    const char junk[] = "no picture here";
    EXPECT_THROW(picture.LoadFromData(junk, sizeof junk), EInvalidOperation);
    // The last good image, the 4x3 glyph, is still held after three failed opens and one
    // undecodable buffer.
    EXPECT_EQ(picture.Bitmap().size(), QSize(4, 3)) << "a failed load keeps the picture";

    TForm form;
    TImage image(form);
    // Copies the current 4x3 image into the TImage's own picture.
    picture.AssignTo(image.Picture());
    EXPECT_EQ(image.Picture().Width(), 4);
    EXPECT_EQ(image.Picture().Height(), 3);
}

// ---- Speed button and banner label ---------------------------------------------------------

void SendClick(QWidget* widget, const QPoint& at)
{
    // Sends a press and then a release at the same point. The press lists the left button as held
    // and the release lists none, as for a real click.
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The global position is derived from the widget position so both coordinates agree.
        QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
}

QImage SolidGlyph(QRgb colour)
{
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(colour);
    return glyph;
}

void LoadGlyph(TJvSpeedButton& button, const QImage& glyph)
{
    // Encodes the glyph as PNG in memory so it reaches the button through the same LoadFromData
    // path as picture data.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    glyph.save(&buffer, "PNG");
    button.Glyph().LoadFromData(png.constData(), static_cast<std::size_t>(png.size()));
}

// The window's four buttons around a central picture, under a banner.
struct ButtonWindow {
    // The form is declared first so it is built before the controls that take it as parent, and
    // destroyed after them.
    TForm form;
    TJvgLabel banner{form};
    TJvSpeedButton scan{form}, update{form}, settings{form}, help{form};
    std::vector<std::string> clicked;

    ButtonWindow()
    {
        form.SetCaption("QWN");
        form.SetClientWidth(472);
        form.SetClientHeight(362);
        form.SetColor(clNavy);
        banner.SetCaption("Quillon");
        banner.Font().SetName("Arial");
        banner.Font().SetHeight(-24);
        banner.Font().SetColor(clWhite);
        banner.SetAlignment(taCenter);
        banner.SetBounds(0, 16, 473, 33);
        // This table holds one entry per button. Its reference member binds to the window's own
        // buttons, so the loop configures them in place.
        const struct {
            TJvSpeedButton& button;
            const char* caption;
            int left, top, width, height;
            QRgb glyph;
        } buttons[] = {{scan, "Scan", 200, 64, 81, 65, qRgb(255, 0, 0)},
                       {update, "Update", 88, 160, 81, 73, qRgb(0, 255, 0)},
                       {settings, "Settings", 312, 160, 81, 73, qRgb(255, 255, 0)},
                       {help, "Help", 200, 272, 81, 65, qRgb(0, 255, 255)}};
        for (const auto& b : buttons) {
            b.button.SetCaption(b.caption);
            b.button.SetBounds(b.left, b.top, b.width, b.height);
            b.button.SetFlat(true);
            b.button.SetTransparent(true);
            b.button.SetLayout(blGlyphTop);
            b.button.Font().SetName("Tahoma");
            b.button.Font().SetStyle({fsBold});
            b.button.Font().SetColor(clSilver);
            LoadGlyph(b.button, SolidGlyph(b.glyph));
            // The handler captures this, so a ButtonWindow must not be copied or moved once built,
            // or clicks would record into the old object.
            b.button.OnClick = [this](TObject* sender) {
                clicked.push_back(static_cast<TJvSpeedButton*>(sender)->Caption());
            };
        }
        form.Show();
    }
};

int CountPixels(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    // QRect bottom() and right() are inclusive, top + height - 1, so the loops cover exactly width
    // * height pixels.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

TEST_F(JvControlsTest, SpeedButtonsShowGlyphAndCaptionOverTheirParent)
{
    ButtonWindow w;
    EXPECT_EQ(w.scan.Widget()->geometry(), QRect(200, 64, 81, 65));
    EXPECT_TRUE(w.scan.Widget()->font().bold());
    EXPECT_EQ(w.scan.Font().Color(), clSilver);
    EXPECT_EQ(w.scan.Widget()->focusPolicy(), Qt::NoFocus);

    // grab renders the form with its child controls; conversion to RGB32 lets pixels be compared
    // with qRgb values.
    const QImage shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb navy = qRgb(0, 0, 0x80);
    // Flat and transparent: no frame, the form's colour in the corners, the whole glyph above
    // the caption, and caption pixels below it.
    const QRect scan(200, 64, 81, 65);
    EXPECT_EQ(shot.pixel(scan.topLeft()), navy);
    EXPECT_EQ(shot.pixel(scan.bottomRight()), navy);
    // The 16x16 glyph must appear whole and unscaled: exactly 256 red pixels.
    EXPECT_EQ(CountPixels(shot, scan, qRgb(255, 0, 0)), 16 * 16);
    // 65 / 2 = 32 rows, covering y = 64..95.
    const QRect upperHalf(scan.left(), scan.top(), scan.width(), scan.height() / 2);
    EXPECT_EQ(CountPixels(shot, upperHalf, qRgb(255, 0, 0)), CountPixels(shot, scan, qRgb(255, 0, 0)))
        << "glyph on top";
    // center().y() is 64 + (65 - 1) / 2 = 96, so the lower half covers rows 97..128, ending on the
    // button's last row.
    const QRect lowerHalf(scan.left(), scan.center().y() + 1, scan.width(), scan.height() / 2);
    // More than 20 pixels that are not navy in the lower half show caption text was drawn there.
    EXPECT_GT(lowerHalf.width() * lowerHalf.height() - CountPixels(shot, lowerHalf, navy), 20) << "caption below";
    EXPECT_FALSE(SaveScreenshot(w.form, "jvcl-speed-buttons").empty());
}

TEST_F(JvControlsTest, NonFlatButtonDrawsItsFrame)
{
    ButtonWindow w;
    w.help.SetFlat(false);
    const QImage shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // (200,272) is the Help button's top-left corner, which a frame covers.
    EXPECT_NE(shot.pixel(200, 272), qRgb(0, 0, 0x80));
    EXPECT_EQ(shot.pixel(200, 64), qRgb(0, 0, 0x80)) << "the flat one stays without";
}

TEST_F(JvControlsTest, SpeedButtonClicksRunOnClick)
{
    ButtonWindow w;
    // The points are in widget coordinates: (40,36) lies inside the 81x73 Update button and (5,5)
    // near Help's corner.
    SendClick(w.update.Widget(), QPoint(40, 36));
    SendClick(w.help.Widget(), QPoint(5, 5));
    EXPECT_EQ(w.clicked, (std::vector<std::string>{"Update", "Help"}));

    w.settings.SetEnabled(false);
    SendClick(w.settings.Widget(), QPoint(40, 36));
    // The count stays at the two earlier clicks.
    EXPECT_EQ(w.clicked.size(), 2u) << "a disabled button takes no click";

    // Click runs OnClick without any mouse event.
    w.scan.Click();
    EXPECT_EQ(w.clicked.back(), "Scan");
}

// The left and right ends of the pixels that differ from the background in the area.
std::pair<int, int> InkExtent(const QImage& image, const QRect& area, QRgb background)
{
    // Starts with an empty extent, left beyond the right edge and right before the left edge, so
    // an area with no ink returns left > right.
    int left = area.right() + 1, right = area.left() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST_F(JvControlsTest, BannerLabelCentresItsTextAndFollowsAlignment)
{
    ButtonWindow w;
    // The label was given width 473 but the form's client is 472 wide, so the checked area stops
    // at the client edge.
    const QRect banner(0, 16, 472, 33);
    const QRgb navy = qRgb(0, 0, 0x80);
    QImage shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto [left, right] = InkExtent(shot, banner, navy);
    ASSERT_LT(left, right) << "no text drawn";
    // Centred on the label's middle (236), allowing for the shadow's offset.
    EXPECT_NEAR((left + right) / 2.0, 236.5, 3.0);
    EXPECT_GT(right - left, 40);

    w.banner.SetAlignment(taLeftJustify);
    shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // On the left, the ink must start within 6 pixels of x = 0.
    EXPECT_LT(InkExtent(shot, banner, navy).first, 6);
    w.banner.SetAlignment(taRightJustify);
    shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // On the right, the ink must end within 6 pixels of the last column, 471.
    EXPECT_GT(InkExtent(shot, banner, navy).second, 472 - 6);

    w.banner.SetCaption("");
    shot = w.form.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // With an empty caption all 472 * 33 pixels must be navy: no shadow or leftover text is drawn.
    EXPECT_EQ(CountPixels(shot, banner, navy), banner.width() * banner.height());
}

} // namespace
