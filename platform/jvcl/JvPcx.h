#pragma once
// A picture held as a bitmap: read from a PCX file (8-bit with its 256-colour palette, 24-bit
// colour in three planes, or monochrome) or from any other picture format the platform reads,
// from a file, from memory or from the program's built-in resources. Images show it through
// AssignTo; speed buttons hold their glyph in one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QImage;
class TPicture;

class TJvPcx {
public:
    TJvPcx();
    ~TJvPcx();
    TJvPcx(const TJvPcx&) = delete;
    TJvPcx& operator=(const TJvPcx&) = delete;

    // The path in Windows form; EFOpenError naming it when the file cannot be read, or holds
    // no picture.
    void LoadFromFile(const std::string& fileName);
    // A built-in resource by its path (":/qwn/emblem.png", the ":" may be left out);
    // EFOpenError naming it when there is none, or it holds no picture.
    void LoadFromResource(const std::string& name);
    // A picture file's bytes; EInvalidOperation when they hold no picture.
    void LoadFromData(const void* data, std::size_t size);
    void Clear();

    int Width() const;
    int Height() const;
    bool Empty() const;
    // Hands a copy of the bitmap to an image's picture, which shows it.
    void AssignTo(TPicture& picture) const;

    // Runs after every change of the bitmap.
    std::function<void()> OnChange;

    // The bitmap, for the layer and for tests.
    const QImage& Bitmap() const { return *bitmap_; }

private:
    void Set(QImage image);
    std::unique_ptr<QImage> bitmap_;
};

// Decodes a PCX file's bytes; a null image when they are not a PCX picture this layer reads.
QImage DecodePcx(const unsigned char* data, std::size_t size);
