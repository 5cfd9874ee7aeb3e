/*
 * Decodes PCX pictures itself and uses Qt's image loaders for every other format, keeping the
 * result in a TJvPcx. DecodePcx checks the 128-byte header and bounds the sizes. It then
 * run-length decodes the whole pixel stream and converts 8-bit paletted, three-plane 8-bit and
 * 1-bit pictures into a 32-bit RGB QImage. The file, resource and memory loaders all go through
 * ReadPicture and throw when no picture results. Each load that succeeds, and Clear, goes through
 * Set, which replaces the held image and fires OnChange.
 */
#include "platform/jvcl/JvPcx.h"

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Win.h"

#include <QFile>
#include <QImage>

#include <vector>

namespace {

constexpr std::size_t HeaderSize = 128;
constexpr std::size_t PaletteSize = 769; // a 0x0C marker and 256 RGB entries, at the file's end
// Bounds a damaged header cannot push the decoder past.
constexpr int MaxSide = 32768;
// This caps at 2^28 bytes the pixel buffer whose size comes from header values.
constexpr std::size_t MaxDecoded = std::size_t{1} << 28;

// This reads a little-endian 16-bit value: bytes 0x34, 0x12 give 0x1234.
unsigned Word(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Run-length decoding of the whole pixel stream: a byte with both top bits set repeats the
// next byte (its low six bits) times; any other byte stands for itself. Runs may cross scan
// lines, so the stream is decoded as one. False when the data ends early.
bool DecodeRuns(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out)
{
    std::size_t at = 0;
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (at >= size)
            return false;
        unsigned char value = data[at++];
        std::size_t count = 1;
        // For example, bytes C3 7F write 7F three times, a lone 41 writes 41 once, and C0 followed
        // by any byte writes nothing.
        if ((value & 0xC0) == 0xC0) {
            if (at >= size)
                return false;
            count = value & 0x3F;
            value = data[at++];
        }
        // A run longer than the space left is cut at the buffer's end rather than failing.
        for (; count > 0 && filled < out.size(); --count)
            out[filled++] = value;
    }
    return true;
}

} // namespace

QImage DecodePcx(const unsigned char* data, std::size_t size)
{
    // The size is checked first so that every header read below stays inside the data.
    if (data == nullptr || size < HeaderSize || data[0] != 0x0A || data[2] != 1)
        return {};
    const unsigned bitsPerPixel = data[3];
    const unsigned planes = data[65];
    const unsigned bytesPerLine = Word(data + 66);
    const unsigned xmin = Word(data + 4), ymin = Word(data + 6), xmax = Word(data + 8), ymax = Word(data + 10);
    if (xmax < xmin || ymax < ymin)
        return {};
    // The bounds are inclusive: xmin 0 and xmax 639 give width 640.
    const int width = static_cast<int>(xmax - xmin + 1);
    const int height = static_cast<int>(ymax - ymin + 1);
    const bool paletted = bitsPerPixel == 8 && planes == 1;
    const bool trueColour = bitsPerPixel == 8 && planes == 3;
    const bool mono = bitsPerPixel == 1 && planes == 1;
    // bytesPerLine must hold width times bitsPerPixel bits, so line[x] and line[x / 8] stay within
    // one plane.
    if (!(paletted || trueColour || mono) || width > MaxSide || height > MaxSide ||
        std::size_t{bytesPerLine} * 8 < std::size_t(width) * bitsPerPixel)
        return {};
    // Planes follow one another in each scan line, each bytesPerLine long, so a three-plane line
    // holds red, then green, then blue.
    const std::size_t lineBytes = std::size_t{bytesPerLine} * planes;
    if (lineBytes * std::size_t(height) > MaxDecoded)
        return {};

    std::size_t streamEnd = size;
    std::vector<QRgb> palette(256);
    if (paletted) {
        const bool hasPalette = size >= HeaderSize + PaletteSize && data[size - PaletteSize] == 0x0C;
        // Without its palette an 8-bit picture is taken as grey levels.
        for (int i = 0; i < 256; ++i)
            palette[i] = qRgb(i, i, i);
        if (hasPalette) {
            // The palette is cut from the run data so that its bytes are never decoded as pixels.
            streamEnd = size - PaletteSize;
            const unsigned char* entries = data + streamEnd + 1;
            for (int i = 0; i < 256; ++i)
                palette[i] = qRgb(entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]);
        }
    }

    std::vector<unsigned char> pixels(lineBytes * std::size_t(height));
    if (!DecodeRuns(data + HeaderSize, streamEnd - HeaderSize, pixels))
        return {};

    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const unsigned char* line = pixels.data() + lineBytes * std::size_t(y);
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (paletted)
                row[x] = palette[line[x]];
            else if (trueColour)
                row[x] = qRgb(line[x], line[bytesPerLine + x], line[2 * bytesPerLine + x]);
            else
                row[x] = (line[x / 8] >> (7 - x % 8)) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        }
    }
    return image;
}

namespace {

QImage ReadPicture(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QImage image = DecodePcx(data, static_cast<std::size_t>(bytes.size()));
    // Anything DecodePcx rejects, a damaged PCX included, is handed to Qt's own formats.
    if (image.isNull())
        image.loadFromData(bytes);
    return image;
}

QImage ReadPictureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ReadPicture(file.readAll());
}

} // namespace

// bitmap_ always holds a QImage, which is null when empty, so the accessors need no null check.
TJvPcx::TJvPcx() : bitmap_(std::make_unique<QImage>()) {}

TJvPcx::~TJvPcx() = default;

void TJvPcx::LoadFromFile(const std::string& fileName)
{
    // A name with no host path gives a null image, and so the same error as a missing file.
    const auto host = win::HostPath(fileName);
    QImage image = host ? ReadPictureFile(QFile::decodeName(QByteArray::fromStdString(*host))) : QImage();
    if (image.isNull())
        throw EFOpenError("Cannot open file \"" + fileName + "\". The file is missing or holds no picture");
    Set(std::move(image));
}

void TJvPcx::LoadFromResource(const std::string& name)
{
    QString path = QString::fromStdString(name);
    // "logo.pcx" and "/logo.pcx" both become ":/logo.pcx"; a name that already starts with a colon
    // is kept as it is.
    if (!path.startsWith(QLatin1Char(':')))
        path.prepend(path.startsWith(QLatin1Char('/')) ? QStringLiteral(":") : QStringLiteral(":/"));
    QImage image = ReadPictureFile(path);
    if (image.isNull())
        throw EFOpenError("Cannot open resource \"" + name + "\". It is missing or holds no picture");
    Set(std::move(image));
}

void TJvPcx::LoadFromData(const void* data, std::size_t size)
{
    QImage image = ReadPicture(QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (image.isNull())
        throw EInvalidOperation("Bitmap image is not valid");
    Set(std::move(image));
}

void TJvPcx::Clear() { Set(QImage()); }

int TJvPcx::Width() const { return bitmap_->width(); }

int TJvPcx::Height() const { return bitmap_->height(); }

bool TJvPcx::Empty() const { return bitmap_->isNull(); }

void TJvPcx::AssignTo(TPicture& picture) const { picture.Assign(*bitmap_); }

void TJvPcx::Set(QImage image)
{
    *bitmap_ = std::move(image);
    // OnChange runs after the new image is stored, so a handler reading Width or Height sees the
    // new picture.
    if (OnChange)
        OnChange();
}
