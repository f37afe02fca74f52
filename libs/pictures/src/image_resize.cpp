#include <algorithm>
#include <cmath>
#include <limits>

#include "image_internal.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {

namespace {

// Which source pixels make up each target pixel along one axis, and with what weight.
// Weights of one target pixel add up to `total`; reducing, every weight is 1 and none is
// stored, so a plan never grows with the source.
struct AxisSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t weights_at = 0;
  std::uint64_t total = 0;
};

struct AxisPlan {
  std::vector<AxisSpan> spans;
  std::vector<std::uint32_t> weights;  // empty: all weights are 1

  std::uint64_t weight(const AxisSpan& span, std::uint32_t k) const noexcept {
    return weights.empty() ? 1 : weights[span.weights_at + k];
  }
};

AxisPlan plan_axis(std::uint32_t src, std::uint32_t dst) {
  AxisPlan plan;
  plan.spans.resize(dst);
  const std::uint64_t s = src;
  const std::uint64_t d = dst;
  if (dst <= src) {
    // Whole-pixel blocks: block i is [floor(i*s/d), floor((i+1)*s/d)), never empty.
    for (std::uint64_t i = 0; i < d; ++i) {
      const std::uint64_t a = i * s / d;
      const std::uint64_t b = (i + 1) * s / d;
      plan.spans[i] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b - a), 0, b - a};
    }
    return plan;
  }
  // Enlarging, in units where a source pixel is d long and a target pixel s long: target
  // i covers [i*s, (i+1)*s) and overlaps at most two source pixels.
  plan.weights.reserve(static_cast<std::size_t>(2 * d));
  for (std::uint64_t i = 0; i < d; ++i) {
    const std::uint64_t lo = i * s;
    const std::uint64_t hi = lo + s;
    const std::uint64_t first = lo / d;
    const std::uint64_t last = (hi - 1) / d;
    AxisSpan span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1),
                  static_cast<std::uint32_t>(plan.weights.size()), s};
    for (std::uint64_t j = first; j <= last; ++j) {
      const std::uint64_t overlap = std::min(hi, (j + 1) * d) - std::max(lo, j * d);
      plan.weights.push_back(static_cast<std::uint32_t>(overlap));
    }
    plan.spans[i] = span;
  }
  return plan;
}

inline std::uint64_t div_round(std::uint64_t num, std::uint64_t den) noexcept { return (num + den / 2) / den; }

// Adds one pixel, weighted by w, to its channel sums; with alpha the colours are weighted
// by it too, so transparent pixels lend no colour.
template <class T, unsigned C, bool Alpha>
inline void add_weighted(std::uint64_t* sum, std::uint64_t w, const T* p) {
  if constexpr (Alpha) {
    const std::uint64_t wa = w * p[C - 1];
    for (unsigned c = 0; c + 1 < C; ++c) sum[c] += wa * p[c];
    sum[C - 1] += wa;
  } else {
    for (unsigned c = 0; c < C; ++c) sum[c] += w * p[c];
  }
}

// Sums stay below 2^64 for any picture under 2^32 pixels (16-bit alpha times colour is
// below 2^32 per pixel), far beyond what decoding allows.

template <class T, unsigned C, bool Alpha>
void store_row(const std::uint64_t* a, const AxisPlan& px, std::uint64_t row_total, T* out, std::uint32_t dw) {
  for (std::uint32_t x = 0; x < dw; ++x, out += C, a += C) {
    const std::uint64_t area = px.spans[x].total * row_total;
    if constexpr (Alpha) {
      const std::uint64_t alpha_sum = a[C - 1];
      for (unsigned c = 0; c + 1 < C; ++c) {
        out[c] = alpha_sum == 0 ? T{0} : static_cast<T>(div_round(a[c], alpha_sum));
      }
      out[C - 1] = static_cast<T>(div_round(alpha_sum, area));
    } else {
      for (unsigned c = 0; c < C; ++c) out[c] = static_cast<T>(div_round(a[c], area));
    }
  }
}

// Each target row: the source rows of its span summed per source column (a loop over
// whole rows that the compiler vectorises), then those column sums per target column.
template <class T, unsigned C, bool Alpha>
void resample_columns_then_rows(const T* src, std::uint32_t sw, const AxisPlan& px, const AxisPlan& py, T* dst,
                                std::uint32_t dw, std::uint32_t dh) {
  const std::size_t src_stride = static_cast<std::size_t>(sw) * C;
  std::vector<std::uint64_t> columns(src_stride);
  std::vector<std::uint64_t> acc(static_cast<std::size_t>(dw) * C);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(columns.begin(), columns.end(), 0);
    const AxisSpan& vy = py.spans[y];
    for (std::uint32_t k = 0; k < vy.count; ++k) {
      const std::uint64_t w = py.weight(vy, k);
      const T* row = src + static_cast<std::size_t>(vy.first + k) * src_stride;
      std::uint64_t* a = columns.data();
      for (std::uint32_t x = 0; x < sw; ++x, row += C, a += C) {
        add_weighted<T, C, Alpha>(a, w, row);
      }
    }
    std::uint64_t* out = acc.data();
    for (std::uint32_t x = 0; x < dw; ++x, out += C) {
      const AxisSpan& vx = px.spans[x];
      std::uint64_t sum[C] = {};
      const std::uint64_t* a = columns.data() + static_cast<std::size_t>(vx.first) * C;
      for (std::uint32_t j = 0; j < vx.count; ++j, a += C) {
        const std::uint64_t w = px.weight(vx, j);
        for (unsigned c = 0; c < C; ++c) sum[c] += w * a[c];
      }
      for (unsigned c = 0; c < C; ++c) out[c] = sum[c];
    }
    store_row<T, C, Alpha>(acc.data(), px, vy.total, dst + static_cast<std::size_t>(y) * dw * C, dw);
  }
}

// The same sums taken the other way round, for sources so wide that per-column sums would
// cost more memory than the picture: working memory is one target row.
template <class T, unsigned C, bool Alpha>
void resample_rows_then_columns(const T* src, std::uint32_t sw, const AxisPlan& px, const AxisPlan& py, T* dst,
                                std::uint32_t dw, std::uint32_t dh) {
  const std::size_t src_stride = static_cast<std::size_t>(sw) * C;
  std::vector<std::uint64_t> acc(static_cast<std::size_t>(dw) * C);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const AxisSpan& vy = py.spans[y];
    for (std::uint32_t k = 0; k < vy.count; ++k) {
      const std::uint64_t wy = py.weight(vy, k);
      const T* row = src + static_cast<std::size_t>(vy.first + k) * src_stride;
      std::uint64_t* a = acc.data();
      for (std::uint32_t x = 0; x < dw; ++x, a += C) {
        const AxisSpan& vx = px.spans[x];
        const T* p = row + static_cast<std::size_t>(vx.first) * C;
        std::uint64_t sum[C] = {};
        for (std::uint32_t j = 0; j < vx.count; ++j, p += C) {
          const std::uint64_t wx = px.weight(vx, j);
          add_weighted<T, C, Alpha>(sum, wx, p);
        }
        for (unsigned c = 0; c < C; ++c) a[c] += wy * sum[c];
      }
    }
    store_row<T, C, Alpha>(acc.data(), px, vy.total, dst + static_cast<std::size_t>(y) * dw * C, dw);
  }
}

// Per-column sums up to 16 MiB; wider sources take the other order. Both give the same
// integers, so the output does not depend on the choice.
constexpr std::size_t kMaxColumnSums = std::size_t{2} << 20;

template <class T, unsigned C, bool Alpha>
void resample(const T* src, std::uint32_t sw, const AxisPlan& px, const AxisPlan& py, T* dst, std::uint32_t dw,
              std::uint32_t dh) {
  if (static_cast<std::size_t>(sw) * C <= kMaxColumnSums) {
    resample_columns_then_rows<T, C, Alpha>(src, sw, px, py, dst, dw, dh);
  } else {
    resample_rows_then_columns<T, C, Alpha>(src, sw, px, py, dst, dw, dh);
  }
}

template <class T>
void resample_any(const T* src, std::uint32_t sw, PixelLayout layout, const AxisPlan& px, const AxisPlan& py, T* dst,
                  std::uint32_t dw, std::uint32_t dh) {
  switch (layout) {
    case PixelLayout::Gray: resample<T, 1, false>(src, sw, px, py, dst, dw, dh); break;
    case PixelLayout::GrayAlpha: resample<T, 2, true>(src, sw, px, py, dst, dw, dh); break;
    case PixelLayout::Rgb: resample<T, 3, false>(src, sw, px, py, dst, dw, dh); break;
    case PixelLayout::Rgba: resample<T, 4, true>(src, sw, px, py, dst, dw, dh); break;
  }
}

// The sums of resample_rows_then_columns for a picture that is `fill` except where its
// rows were drawn. Every target row starts as if its whole source area were fill; each drawn
// row then swaps, in the target columns it reaches, the fill it was counted as for its own
// pixels. The swap may run below zero on the way; unsigned arithmetic wraps and the final
// sums, which are those of the whole picture, come out exact.
template <unsigned C, bool Alpha>
void resample_sparse(const image_detail::SparseImage& src, const AxisPlan& px, const AxisPlan& py, std::uint8_t* dst,
                     std::uint32_t dw, std::uint32_t dh) {
  std::uint64_t fill[C];
  for (unsigned c = 0; c < C; ++c) fill[c] = src.fill[c];
  if constexpr (Alpha) {
    for (unsigned c = 0; c + 1 < C; ++c) fill[c] *= src.fill[C - 1];
  }
  // A target row that no drawn row reaches is the fill itself: the mean of equal values,
  // and with alpha, the fill's colour unless its alpha is 0.
  std::uint8_t plain[C];
  for (unsigned c = 0; c < C; ++c) plain[c] = src.fill[c];
  if constexpr (Alpha) {
    if (src.fill[C - 1] == 0) std::fill_n(plain, C, std::uint8_t{0});
  }
  std::vector<std::uint64_t> acc(static_cast<std::size_t>(dw) * C);
  for (std::uint32_t y = 0; y < dh; ++y) {
    const AxisSpan& vy = py.spans[y];
    auto row = std::lower_bound(src.rows.begin(), src.rows.end(), vy.first,
                                [](const image_detail::SparseRow& r, std::uint32_t first) { return r.y < first; });
    if (row == src.rows.end() || row->y >= vy.first + vy.count) {
      std::uint8_t* out = dst + static_cast<std::size_t>(y) * dw * C;
      for (std::uint32_t x = 0; x < dw; ++x, out += C) std::copy_n(plain, C, out);
      continue;
    }
    std::uint64_t* a = acc.data();
    for (std::uint32_t x = 0; x < dw; ++x, a += C) {
      const std::uint64_t area = vy.total * px.spans[x].total;
      for (unsigned c = 0; c < C; ++c) a[c] = area * fill[c];
    }
    for (; row != src.rows.end() && row->y < vy.first + vy.count; ++row) {
      const std::uint64_t wy = py.weight(vy, row->y - vy.first);
      const std::uint32_t x0 = row->x0;
      const std::uint32_t x1 = row->x1(C);
      // The first target column whose source block ends after x0.
      auto tx =
          static_cast<std::uint32_t>(std::partition_point(px.spans.begin(), px.spans.end(),
                                                          [&](const AxisSpan& s) { return s.first + s.count <= x0; }) -
                                     px.spans.begin());
      for (; tx < dw && px.spans[tx].first < x1; ++tx) {
        const AxisSpan& vx = px.spans[tx];
        const std::uint32_t from = std::max(vx.first, x0);
        const std::uint32_t to = std::min(vx.first + vx.count, x1);
        std::uint64_t sum[C] = {};
        std::uint64_t weight = 0;
        const std::uint8_t* p = row->samples.data() + static_cast<std::size_t>(from - x0) * C;
        for (std::uint32_t j = from; j < to; ++j, p += C) {
          const std::uint64_t wx = px.weight(vx, j - vx.first);
          weight += wx;
          add_weighted<std::uint8_t, C, Alpha>(sum, wx, p);
        }
        std::uint64_t* out = acc.data() + static_cast<std::size_t>(tx) * C;
        for (unsigned c = 0; c < C; ++c) out[c] += wy * sum[c] - wy * weight * fill[c];
      }
    }
    store_row<std::uint8_t, C, Alpha>(acc.data(), px, vy.total, dst + static_cast<std::size_t>(y) * dw * C, dw);
  }
}

bool well_formed(const Image& image) noexcept {
  const auto n = image_detail::pixel_bytes(image.width, image.height, image.channels(), 1);
  if (!n) return false;
  if (image.bit_depth == 8) return image.samples8.size() == *n;
  if (image.bit_depth == 16) return image.samples16.size() == *n;
  return false;
}

}  // namespace

ImageSize fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                     std::uint32_t box_height) noexcept {
  if (width == 0 || height == 0 || box_width == 0 || box_height == 0) return {};
  const double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  auto side = [](double v) -> std::uint32_t {
    const double r = std::round(v);  // halves away from zero
    if (r < 1.0) return 1;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
      return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(r);
  };
  return {side(width * scale), side(height * scale)};
}

ImageSize fit_inside_exact(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                           std::uint32_t box_height) noexcept {
  if (width == 0 || height == 0 || box_width == 0 || box_height == 0) return {};
  __extension__ typedef unsigned __int128 Wide;
  // scale = num / den, the smaller of box_width / width and box_height / height.
  const bool by_width = Wide{box_width} * height <= Wide{box_height} * width;
  const Wide num = by_width ? box_width : box_height;
  const Wide den = by_width ? width : height;
  auto side = [&](std::uint32_t v) -> std::uint32_t {
    const Wide r = (2 * Wide{v} * num + den) / (2 * den);  // nearest, halves up
    if (r < 1) return 1;
    return r > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(r);
  };
  return {side(width), side(height)};
}

Image resize_area(const Image& source, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.layout = source.layout;
  out.bit_depth = source.bit_depth;
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0 || !well_formed(source)) return out;
  out = image_detail::allocate_image(width, height, source.layout, source.bit_depth);
  const AxisPlan px = plan_axis(source.width, width);
  const AxisPlan py = plan_axis(source.height, height);
  if (source.bit_depth == 16) {
    resample_any(source.samples16.data(), source.width, source.layout, px, py, out.samples16.data(), width, height);
  } else {
    resample_any(source.samples8.data(), source.width, source.layout, px, py, out.samples8.data(), width, height);
  }
  return out;
}

namespace image_detail {

Image densify(const SparseImage& sparse) {
  Image out = allocate_image(sparse.width, sparse.height, sparse.layout, 8);
  const unsigned n = sparse.channels();
  const bool zero_fill = std::all_of(sparse.fill, sparse.fill + n, [](std::uint8_t v) { return v == 0; });
  if (!zero_fill) {
    std::uint8_t* p = out.samples8.data();
    for (std::size_t i = 0, pixels = out.samples8.size() / n; i < pixels; ++i, p += n) std::copy_n(sparse.fill, n, p);
  }
  const std::size_t stride = static_cast<std::size_t>(sparse.width) * n;
  for (const SparseRow& row : sparse.rows) {
    std::copy(row.samples.begin(), row.samples.end(),
              out.samples8.begin() + static_cast<std::ptrdiff_t>(row.y * stride + std::size_t{row.x0} * n));
  }
  return out;
}

Image resize_sparse(const SparseImage& sparse, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.layout = sparse.layout;
  if (width == 0 || height == 0 || sparse.width == 0 || sparse.height == 0) return out;
  out = allocate_image(width, height, sparse.layout, 8);
  const AxisPlan px = plan_axis(sparse.width, width);
  const AxisPlan py = plan_axis(sparse.height, height);
  switch (sparse.layout) {
    case PixelLayout::Gray: resample_sparse<1, false>(sparse, px, py, out.samples8.data(), width, height); break;
    case PixelLayout::GrayAlpha: resample_sparse<2, true>(sparse, px, py, out.samples8.data(), width, height); break;
    case PixelLayout::Rgb: resample_sparse<3, false>(sparse, px, py, out.samples8.data(), width, height); break;
    case PixelLayout::Rgba: resample_sparse<4, true>(sparse, px, py, out.samples8.data(), width, height); break;
  }
  return out;
}

}  // namespace image_detail

namespace {

template <class T>
void to_rgb8_impl(const T* src, std::size_t pixels, PixelLayout layout, std::optional<Rgb8> background,
                  std::uint8_t* out) {
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  auto to8 = [](std::uint64_t v) -> std::uint8_t {
    if constexpr (kMax == 255) {
      return static_cast<std::uint8_t>(v);
    } else {
      return static_cast<std::uint8_t>((v * 255 + kMax / 2) / kMax);
    }
  };
  const unsigned channels = static_cast<unsigned>(layout);
  const bool alpha = layout == PixelLayout::GrayAlpha || layout == PixelLayout::Rgba;
  const bool grey = layout == PixelLayout::Gray || layout == PixelLayout::GrayAlpha;
  const std::uint64_t bg[3] = {background ? background->r * (kMax / 255) : 0,
                               background ? background->g * (kMax / 255) : 0,
                               background ? background->b * (kMax / 255) : 0};
  for (std::size_t i = 0; i < pixels; ++i, src += channels, out += 3) {
    std::uint64_t c[3];
    for (unsigned k = 0; k < 3; ++k) c[k] = grey ? src[0] : src[k];
    if (alpha && background) {
      const std::uint64_t a = src[channels - 1];
      for (unsigned k = 0; k < 3; ++k) c[k] = (c[k] * a + bg[k] * (kMax - a) + kMax / 2) / kMax;
    }
    for (unsigned k = 0; k < 3; ++k) out[k] = to8(c[k]);
  }
}

}  // namespace

Image to_rgb8(const Image& image, std::optional<Rgb8> background) {
  if (!well_formed(image)) return Image{};
  if (image.layout == PixelLayout::Rgb && image.bit_depth == 8) return image;
  Image out = image_detail::allocate_image(image.width, image.height, PixelLayout::Rgb, 8);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.bit_depth == 16) {
    to_rgb8_impl(image.samples16.data(), pixels, image.layout, background, out.samples8.data());
  } else {
    to_rgb8_impl(image.samples8.data(), pixels, image.layout, background, out.samples8.data());
  }
  return out;
}

}  // namespace pagefold
