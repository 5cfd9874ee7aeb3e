// Draws the pictures of qwn's windows into a folder as PNG files. It is run by hand when the
// look changes (cmake --build <dir> --target make-pictures, then
// make-pictures scanner/pictures); the PNG files it writes are kept in the source tree.
//
// The main window's layout that the pictures fit: a 472 x 362 client area with a banner strip
// of 57 pixels at the top, a bottom strip of 19 pixels, the background between them (472 x
// 286) and a 129 x 129 emblem at 176, 136 in front of the background, with four buttons
// around it.

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The palette: deep navy to steel blue, with silver and a bright accent line.
const QColor NavyDeep(7, 18, 36);
const QColor Navy(14, 36, 66);
const QColor Steel(52, 92, 138);
const QColor SteelLight(112, 160, 210);
const QColor Silver(214, 224, 236);

QImage NewImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Save(const QImage& image, const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name;
    if (!image.save(QString::fromStdString(path), "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::printf("%s %dx%d\n", path.c_str(), image.width(), image.height());
}

// Faint diagonal hatching, so that large areas do not look flat.
void Hatch(QPainter& p, const QRect& area, int alpha, int step)
{
    p.save();
    p.setClipRect(area);
    p.setPen(QPen(QColor(255, 255, 255, alpha), 1));
    for (int x = area.left() - area.height(); x < area.right(); x += step)
        p.drawLine(x, area.bottom(), x + area.height(), area.top());
    p.restore();
}

QImage Banner()
{
    QImage image = NewImage(472, 57);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 57);
    fill.setColorAt(0, Steel.darker(115));
    fill.setColorAt(0.55, Navy);
    fill.setColorAt(1, NavyDeep);
    p.fillRect(image.rect(), fill);
    Hatch(p, image.rect(), 7, 6);
    // A glossy upper half.
    QLinearGradient gloss(0, 0, 0, 28);
    gloss.setColorAt(0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillRect(QRect(0, 0, 472, 28), gloss);
    // A soft glow behind the title in the middle.
    QRadialGradient glow(236, 32, 150, 236, 32);
    glow.setColorAt(0, QColor(120, 170, 230, 70));
    glow.setColorAt(1, QColor(120, 170, 230, 0));
    p.fillRect(image.rect(), glow);
    // The accent line along the lower edge, fading out at both ends.
    QLinearGradient accent(0, 0, 472, 0);
    accent.setColorAt(0, QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 0));
    accent.setColorAt(0.5, SteelLight.lighter(125));
    accent.setColorAt(1, QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 0));
    p.fillRect(QRect(0, 55, 472, 1), accent);
    p.fillRect(QRect(0, 56, 472, 1), QColor(0, 0, 0, 160));
    return image;
}

QImage BottomStrip()
{
    QImage image = NewImage(472, 19);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, 19);
    fill.setColorAt(0, Navy);
    fill.setColorAt(1, NavyDeep);
    p.fillRect(image.rect(), fill);
    p.fillRect(QRect(0, 0, 472, 1), QColor(0, 0, 0, 140));
    QLinearGradient accent(0, 0, 472, 0);
    accent.setColorAt(0, QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 0));
    accent.setColorAt(0.5, QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 150));
    accent.setColorAt(1, QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 0));
    p.fillRect(QRect(0, 1, 472, 1), accent);
    // Three small dots at the right end, a quiet maker's mark.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(SteelLight.red(), SteelLight.green(), SteelLight.blue(), 90 + 50 * i));
        p.drawEllipse(QPointF(440 + 9 * i, 10.5), 2.2, 2.2);
    }
    return image;
}

// The area between the strips; the emblem's centre lies at 240.5, 143.5 in it.
QImage Background()
{
    QImage image = NewImage(472, 286);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(240.5, 143.5);
    QRadialGradient fill(centre, 300, centre);
    fill.setColorAt(0, Steel);
    fill.setColorAt(0.45, Navy);
    fill.setColorAt(1, NavyDeep);
    p.fillRect(image.rect(), fill);
    Hatch(p, image.rect(), 5, 5);
    // Rings around the emblem, on which the four buttons sit.
    p.setBrush(Qt::NoBrush);
    for (int r = 80; r <= 200; r += 30) {
        p.setPen(QPen(QColor(150, 190, 235, 46 - r / 6), 1.2));
        p.drawEllipse(centre, r, r);
    }
    // Cross hairs, fading away from the centre.
    for (int side = -1; side <= 1; side += 2) {
        QLinearGradient h(centre, centre + QPointF(side * 236, 0));
        h.setColorAt(0, QColor(150, 190, 235, 60));
        h.setColorAt(1, QColor(150, 190, 235, 0));
        p.fillRect(QRectF(side < 0 ? 0 : centre.x(), centre.y() - 0.5, 236, 1), h);
        QLinearGradient v(centre, centre + QPointF(0, side * 143));
        v.setColorAt(0, QColor(150, 190, 235, 60));
        v.setColorAt(1, QColor(150, 190, 235, 0));
        p.fillRect(QRectF(centre.x() - 0.5, side < 0 ? 0 : centre.y(), 1, 143), v);
    }
    // Darker corners.
    QRadialGradient vignette(centre, 330, centre);
    vignette.setColorAt(0.6, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 110));
    p.fillRect(image.rect(), vignette);
    return image;
}

// A shield outline inside the box: straight shoulders with a slight dip in the middle of the
// top edge, sides that curve in to a point at the bottom.
QPainterPath Shield(const QRectF& box)
{
    const double l = box.left(), r = box.right(), t = box.top(), b = box.bottom();
    const double w = box.width(), cx = box.center().x();
    QPainterPath path;
    path.moveTo(cx, t + w * 0.06);
    path.cubicTo(cx - w * 0.18, t + w * 0.12, l + w * 0.12, t, l, t + w * 0.06);
    path.cubicTo(l, t + (b - t) * 0.55, cx - w * 0.25, b - (b - t) * 0.12, cx, b);
    path.cubicTo(cx + w * 0.25, b - (b - t) * 0.12, r, t + (b - t) * 0.55, r, t + w * 0.06);
    path.cubicTo(r - w * 0.12, t, cx + w * 0.18, t + w * 0.12, cx, t + w * 0.06);
    path.closeSubpath();
    return path;
}

QImage Emblem()
{
    QImage image = NewImage(129, 129);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(14.5, 9.5, 100, 112);

    // Soft shadow: the outline stacked with growing offsets and falling strength.
    p.setPen(Qt::NoPen);
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 16));
        p.drawPath(Shield(outer.adjusted(-i * 0.6, -i * 0.3, i * 0.6, i * 0.9)).translated(1.5, 3));
    }

    // Silver rim.
    QLinearGradient rim(outer.topLeft(), outer.bottomRight());
    rim.setColorAt(0, QColor(246, 249, 252));
    rim.setColorAt(0.45, QColor(160, 178, 198));
    rim.setColorAt(0.55, QColor(196, 210, 224));
    rim.setColorAt(1, QColor(92, 110, 132));
    p.setBrush(rim);
    p.drawPath(Shield(outer));

    // Blue field.
    const QRectF inner = outer.adjusted(7, 7, -7, -9);
    QLinearGradient field(inner.topLeft(), inner.bottomLeft());
    field.setColorAt(0, QColor(70, 138, 214));
    field.setColorAt(0.5, QColor(28, 82, 150));
    field.setColorAt(1, QColor(12, 40, 84));
    p.setBrush(field);
    p.drawPath(Shield(inner));

    // A check mark, white with a dark edge.
    QPainterPath check;
    const QPointF c = inner.center();
    check.moveTo(c + QPointF(-24, 2));
    check.lineTo(c + QPointF(-7, 19));
    check.lineTo(c + QPointF(25, -16));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(6, 24, 52, 170), 15, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check.translated(1, 2));
    QLinearGradient tick(c + QPointF(0, -16), c + QPointF(0, 19));
    tick.setColorAt(0, QColor(255, 255, 255));
    tick.setColorAt(1, QColor(200, 226, 250));
    p.setPen(QPen(QBrush(tick), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);

    // Gloss over the upper half of the field.
    p.save();
    p.setClipPath(Shield(inner));
    QPainterPath shine;
    shine.addEllipse(QRectF(inner.left() - 30, inner.top() - 70, inner.width() + 60, 118));
    QLinearGradient gloss(0, inner.top(), 0, inner.top() + 48);
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawPath(shine);
    p.restore();

    // A fine dark line between rim and field.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(10, 30, 60, 150), 1));
    p.drawPath(Shield(inner));
    return image;
}

// ---- Button pictures, 32 x 32 -------------------------------------------------------------

QImage ScanGlyph()
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Handle.
    p.setPen(QPen(QColor(40, 30, 20), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28.5, 28.5));
    p.setPen(QPen(QColor(150, 110, 60), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20.5, 20.5), QPointF(28, 28));
    // Lens.
    QRadialGradient glass(QPointF(10, 9), 14);
    glass.setColorAt(0, QColor(230, 245, 255, 235));
    glass.setColorAt(1, QColor(90, 160, 225, 200));
    p.setBrush(glass);
    p.setPen(QPen(QColor(200, 210, 222), 3));
    p.drawEllipse(QPointF(13, 13), 10, 10);
    p.setPen(QPen(QColor(60, 70, 85), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(13, 13), 11.5, 11.5);
    // Highlight.
    p.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(7, 7, 12, 12), 100 * 16, 70 * 16);
    return image;
}

QImage UpdateGlyph()
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(16, 16);
    // Two arcs chasing each other, each ending in an arrow head.
    for (int half = 0; half < 2; ++half) {
        const double start = half * 180.0 + 20;
        QLinearGradient g(0, 4, 0, 28);
        g.setColorAt(0, QColor(140, 230, 140));
        g.setColorAt(1, QColor(30, 140, 60));
        p.setPen(QPen(QColor(10, 50, 20, 200), 6.5, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(5, 5, 22, 22), static_cast<int>(start * 16), 130 * 16);
        p.setPen(QPen(QBrush(g), 4, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(5, 5, 22, 22), static_cast<int>(start * 16), 130 * 16);
        const double end = (start + 130) * M_PI / 180.0;
        const QPointF tip = c + QPointF(11 * std::cos(end), -11 * std::sin(end));
        const QPointF along(-std::sin(end), -std::cos(end)); // direction of travel
        const QPointF across(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(tip + along * 6);
        head.lineTo(tip + across * 5.5);
        head.lineTo(tip - across * 5.5);
        head.closeSubpath();
        p.setPen(QPen(QColor(10, 50, 20, 200), 1));
        p.setBrush(g);
        p.drawPath(head);
    }
    return image;
}

QImage SettingsGlyph()
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(16, 16);
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = i * M_PI * 2 / (teeth * 4);
        const double r = (i % 4 < 2) ? 14 : 10.5;
        const QPointF pt = c + QPointF(r * std::cos(a), r * std::sin(a));
        if (i == 0)
            gear.moveTo(pt);
        else
            gear.lineTo(pt);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 4.5, 4.5);
    gear = gear.subtracted(hole);
    QLinearGradient metal(4, 2, 28, 30);
    metal.setColorAt(0, QColor(245, 248, 252));
    metal.setColorAt(0.5, QColor(165, 180, 198));
    metal.setColorAt(1, QColor(95, 110, 130));
    p.setPen(QPen(QColor(40, 50, 65), 1));
    p.setBrush(metal);
    p.drawPath(gear);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 8, 8);
    return image;
}

QImage HelpGlyph()
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient ball(QPointF(12, 10), 20);
    ball.setColorAt(0, QColor(110, 175, 240));
    ball.setColorAt(1, QColor(20, 70, 150));
    p.setPen(QPen(QColor(220, 230, 245), 1.5));
    p.setBrush(ball);
    p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(21);
    QPainterPath mark;
    mark.addText(0, 0, font, QStringLiteral("?"));
    const QRectF box = mark.boundingRect();
    mark.translate(16 - box.center().x(), 16.5 - box.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 20, 60, 140));
    p.drawPath(mark.translated(0.8, 1));
    p.setBrush(Qt::white);
    p.drawPath(mark);
    // Gloss.
    QLinearGradient gloss(0, 3, 0, 16);
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(QRectF(7, 3.5, 18, 11));
    return image;
}

// The scanning window's stop button, 24 x 24: a red octagon with a white square.
QImage StopGlyph()
{
    QImage image = NewImage(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath octagon;
    const QPointF c(12, 12);
    for (int i = 0; i < 8; ++i) {
        const double a = (22.5 + 45 * i) * M_PI / 180.0;
        const QPointF pt = c + QPointF(11 * std::cos(a), 11 * std::sin(a));
        if (i == 0)
            octagon.moveTo(pt);
        else
            octagon.lineTo(pt);
    }
    octagon.closeSubpath();
    QLinearGradient red(0, 1, 0, 23);
    red.setColorAt(0, QColor(250, 110, 100));
    red.setColorAt(0.5, QColor(210, 30, 30));
    red.setColorAt(1, QColor(140, 10, 10));
    p.setPen(QPen(QColor(90, 0, 0), 1));
    p.setBrush(red);
    p.drawPath(octagon);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(QTransform().translate(12, 12).scale(0.82, 0.82).translate(-12, -12).map(octagon));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 8, 8, 8), 1.2, 1.2);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::string folder = argv[1];
    Save(Banner(), folder, "banner.png");
    Save(BottomStrip(), folder, "bottom.png");
    Save(Background(), folder, "background.png");
    Save(Emblem(), folder, "emblem.png");
    Save(ScanGlyph(), folder, "scan.png");
    Save(UpdateGlyph(), folder, "update.png");
    Save(SettingsGlyph(), folder, "settings.png");
    Save(HelpGlyph(), folder, "help.png");
    Save(StopGlyph(), folder, "stop.png");
    return 0;
}
