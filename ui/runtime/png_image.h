#pragma once
// The one owner of a picture in libpng's simplified form: whatever a read or a
// write left allocated is freed when the owner goes, on every return path
// (freeing one that libpng already freed does nothing).

#include <png.h>

#include <string>

namespace vantrel::ui::runtime {

class PngImage {
  public:
    PngImage() { image_.version = PNG_IMAGE_VERSION; }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    ~PngImage() { png_image_free(&image_); }

    png_image* get() { return &image_; }
    png_image* operator->() { return &image_; }
    const png_image* operator->() const { return &image_; }
    std::string message() const { return image_.message; }

  private:
    png_image image_{};
};

}  // namespace vantrel::ui::runtime
