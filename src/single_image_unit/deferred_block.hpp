#pragma once
/// A part of a report story whose content is still being computed when the document starts
/// its layout: `make` runs when the layout reaches the part (on the layout's thread), and the
/// blocks it returns take the part's place, exactly as if they had been in the story. The
/// pages before it are laid out (and their pictures compressed) meanwhile.
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "pdf/pdf.hpp"

namespace tintora::single_image_unit {

class DeferredBlocks : public pdf::Block {
  public:
    explicit DeferredBlocks(std::function<std::vector<pdf::BlockPtr>()> make)
        : make_(std::move(make)) {}

    /// Never fits, so the layout asks for the parts; a part without blocks takes no room.
    pdf::Size wrap(double avail_width, double) override {
        resolve();
        if (blocks_.empty()) return {0, 0};
        return {avail_width, std::numeric_limits<double>::infinity()};
    }
    void draw(cairo_t*, double, double) override {}
    std::vector<pdf::BlockPtr> split(double, double) override {
        resolve();
        return blocks_;
    }

  private:
    void resolve() {
        if (!make_) return;
        blocks_ = make_();
        std::erase(blocks_, nullptr);
        make_ = nullptr;
    }

    std::function<std::vector<pdf::BlockPtr>()> make_;
    std::vector<pdf::BlockPtr> blocks_;
};

}  // namespace tintora::single_image_unit
