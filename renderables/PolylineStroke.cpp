// The stroke of a polyline: per-point positions in the width space, widths and colours
// interpolated along the arc length, mitred offsets, and the vertices turned back into the
// polyline's local space.
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "renderables/Polyline.hpp"

namespace Orvek {

namespace polyline_detail {

namespace {

constexpr float Epsilon = 1e-5f;

// A quarter turn: (1, 0) becomes (0, 1). The first vertex of each pair is placed on this side of
// the path.
glm::vec2 perp(const glm::vec2& v) { return glm::vec2(-v.y, v.x); }
// An exact comparison is enough, because directions too short to use are set to exactly zero.
bool isZero(const glm::vec2& v) { return v.x == 0.0f && v.y == 0.0f; }

}  // namespace

// Works in three passes: a unit direction per segment, the nearest usable direction before and
// after each point, then the offset from those two. Repeated points therefore borrow their
// neighbours' direction instead of pinching the band. The caller places its two vertices at point
// + offset and point − offset.
std::vector<glm::vec2> buildOffsets(const std::vector<glm::vec2>& points, const std::vector<float>& widths,
                                    OffsetBuildStats* stats) {
    const std::size_t n = points.size();
    std::vector<glm::vec2> offsets(n, glm::vec2(0.0f));
    if (n < 2) return offsets;
    std::uint64_t evaluations = 0;

    std::vector<glm::vec2> direction(n - 1, glm::vec2(0.0f));
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const glm::vec2 d = points[k + 1] - points[k];
        const float length = glm::length(d);
        direction[k] = length > Epsilon ? d / length : glm::vec2(0.0f);
        ++evaluations;
    }
    std::vector<glm::vec2> in(n, glm::vec2(0.0f));
    // Runs forwards so that a direction carries over a run of coincident points; `in[0]` stays
    // zero, having no segment before it.
    for (std::size_t i = 1; i < n; ++i) {
        in[i] = isZero(direction[i - 1]) ? in[i - 1] : direction[i - 1];
        ++evaluations;
    }
    std::vector<glm::vec2> out(n, glm::vec2(0.0f));
    // Runs backwards from n − 2 for the same reason; `out[n - 1]` stays zero.
    for (std::size_t i = n - 1; i-- > 0;) {
        out[i] = isZero(direction[i]) ? out[i + 1] : direction[i];
        ++evaluations;
    }

    for (std::size_t i = 0; i < n; ++i) {
        glm::vec2 a = in[i];
        glm::vec2 b = out[i];
        // An end point has only one side, so it takes that side for both, and the mitre becomes
        // the plain perpendicular.
        if (isZero(a)) a = b;
        if (isZero(b)) b = a;
        // Reached only when no segment has a usable length; the offset stays zero.
        if (isZero(a)) continue;
        // A missing, negative or NaN width counts as zero, which closes the band at this point.
        const float h = i < widths.size() && widths[i] > 0.0f ? widths[i] * 0.5f : 0.0f;
        const glm::vec2 sum = a + b;
        const float sumLength = glm::length(sum);
        // Kept when the path doubles back on itself: the directions cancel and their sum gives no
        // mitre.
        glm::vec2 m = perp(b);
        if (sumLength > Epsilon) {
            const glm::vec2 mitre = perp(sum) / sumLength;
            if (glm::length(mitre) > Epsilon) m = mitre;
        }
        // The cosine between the mitre and the segment's perpendicular. Dividing by it keeps the
        // full width along both segments: for h = 1 and a turn from (1, 0) to (0, 1), N is about
        // 0.707, the reach about 1.414 and the offset (−1, 1).
        const float N = glm::dot(m, perp(b));
        if (std::fabs(N) <= Epsilon) {
            offsets[i] = perp(b) * h;
        } else {
            // Takes effect once N falls below 0.25, a turn of roughly 151 degrees or more; without
            // it the tip would grow without bound.
            const float limit = 4.0f * h;
            float reach = h / N;
            reach = reach < -limit ? -limit : (reach > limit ? limit : reach);
            offsets[i] = m * reach;
        }
    }
    if (stats != nullptr) stats->directionEvaluations += evaluations;
    return offsets;
}

}  // namespace polyline_detail

namespace {

constexpr float Epsilon = 1e-5f;

float clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

// Fills the points without a value from the listed ones: the first and last listed values
// run to the ends, values between two listed points blend by arc length.
template <typename Value, typename Read, typename Blend>
std::vector<Value> alongArc(const std::vector<Polyline::PointStyle>& points, const std::vector<float>& arc,
                            const Value& fallback, Read read, Blend blend) {
    std::vector<Value> values(points.size(), fallback);
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (read(points[i])) listed.push_back(i);
    }
    if (listed.empty()) return values;
    for (std::size_t i = 0; i <= listed.front(); ++i) values[i] = *read(points[listed.front()]);
    for (std::size_t i = listed.back(); i < points.size(); ++i) values[i] = *read(points[listed.back()]);
    for (std::size_t l = 0; l + 1 < listed.size(); ++l) {
        const std::size_t j = listed[l], k = listed[l + 1];
        const Value& a = *read(points[j]);
        const Value& b = *read(points[k]);
        const float span = arc[k] - arc[j];
        for (std::size_t i = j; i <= k; ++i) {
            // Listed points lying on top of each other have no span to divide by, so the earlier
            // value is used.
            const float t = span <= Epsilon ? 0.0f : clamp01((arc[i] - arc[j]) / span);
            values[i] = blend(a, b, t);
        }
    }
    return values;
}

}  // namespace

// Places the points in the width space, offsets them there and maps both edges back through
// `back`, since drawing applies the matrices again. Only the viewport size is read from `key`; the
// matrices come as arguments.
void Polyline::buildStroke(const Snapshot& state, const GeometryKey& key, const glm::mat4& parent,
                           const glm::mat4& model, const glm::mat4& projectionMatrix) {
    builtVertices.clear();
    const std::size_t n = state.points.size();
    if (n < 2) {
        // Cleared as well, so that no triangles remain without vertices.
        builtIndices.clear();
        return;
    }
    const bool screen = state.widthSpace == WidthSpace::Screen;
    // In world width space the projection cancels out; leaving it out keeps a singular or
    // ill-conditioned projection from reaching the vertices.
    const glm::mat4 projection = screen ? projectionMatrix : glm::mat4(1.0f);
    const glm::mat4 full = parent * model;
    const glm::mat4 back = glm::inverse(projection * full);
    const float vw = static_cast<float>(key.viewportWidth);
    const float vh = static_cast<float>(key.viewportHeight);

    std::vector<glm::vec4> clip(n);
    std::vector<glm::vec2> placed(n);
    std::vector<float> arc(n, 0.0f);
    glm::vec2 previous(0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const PointStyle& p = state.points[i];
        glm::vec4 view;
        if (p.space == 1) {
            // World points skip the model matrix; `back` still undoes it, so they stay put when
            // the polyline itself moves.
            const Point local = p.position - state.worldOrigin;
            view = parent * glm::vec4(local.x, local.y, 0.0f, 1.0f);
        } else {
            view = full * glm::vec4(p.position.x, p.position.y, 0.0f, 1.0f);
        }
        clip[i] = projection * view;
        const glm::vec2 xy(view.x, view.y);
        // Measured before projection in both width spaces, so the viewport size does not shift how
        // widths and colours blend.
        if (i > 0) arc[i] = arc[i - 1] + glm::length(xy - previous);
        previous = xy;
        if (screen) {
            const float f = std::fabs(clip[i].w) > Epsilon ? 1.0f / clip[i].w : 1.0f;
            // From −1..1 to pixels: with w = 1, x = 0.5 and a width of 800 this gives 600, which
            // the vertex loop turns back into 0.5.
            placed[i] = (glm::vec2(clip[i].x, clip[i].y) * f + 1.0f) * 0.5f * glm::vec2(vw, vh);
        } else {
            placed[i] = xy;
        }
    }

    const std::vector<float> widths = alongArc<float>(
        state.points, arc, state.width, [](const PointStyle& p) { return p.width ? &*p.width : nullptr; },
        [](float a, float b, float t) { return a + t * (b - a); });
    // Colours blend with premultiplied alpha, so a fading end keeps its hue.
    const std::vector<glm::vec4> colours = alongArc<glm::vec4>(
        state.points, arc, state.colour, [](const PointStyle& p) { return p.colour ? &*p.colour : nullptr; },
        [](const glm::vec4& a, const glm::vec4& b, float t) {
            const float alpha = a.a + t * (b.a - a.a);
            // Avoids dividing by a vanishing alpha below. Otherwise, halfway from opaque red to
            // transparent white, the result is red at alpha 0.5, not pink.
            if (alpha <= Epsilon) return glm::vec4(0.0f);
            const glm::vec3 pa = glm::vec3(a) * a.a;
            const glm::vec3 pb = glm::vec3(b) * b.a;
            return glm::vec4((pa + t * (pb - pa)) / alpha, alpha);
        });
    const std::vector<glm::vec2> offsets = polyline_detail::buildOffsets(placed, widths, nullptr);

    builtVertices.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const glm::vec2 a = side == 0 ? placed[i] + offsets[i] : placed[i] - offsets[i];
            glm::vec4 c;
            if (screen) {
                // Undoes the pixel mapping with the point's own z and w, so both edges keep its
                // depth.
                c = glm::vec4((2.0f * a.x / vw - 1.0f) * clip[i].w, (2.0f * a.y / vh - 1.0f) * clip[i].w, clip[i].z,
                              clip[i].w);
            } else {
                c = projection * glm::vec4(a.x, a.y, 0.0f, 1.0f);
            }
            glm::vec4 local = back * c;
            if (std::fabs(local.w) > Epsilon) local = glm::vec4(glm::vec3(local) / local.w, local.w);
            builtVertices.push_back({glm::vec3(local), colours[i], glm::vec2(static_cast<float>(side), 0.0f)});
        }
    }
    const std::size_t indexCount = 6 * (n - 1);
    // The indices depend only on the point count, so they are kept while it stays the same.
    if (builtIndices.size() != indexCount) {
        builtIndices.clear();
        builtIndices.reserve(indexCount);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            // Segment k joins vertices 2k to 2k + 3; for k = 1 the indices are 2, 3, 4, 4, 3, 5.
            // The cast relies on n being at most `MaxPoints`, where the last index is 65,535.
            const auto b = static_cast<std::uint16_t>(2 * k);
            for (const int d : {0, 1, 2, 2, 1, 3}) builtIndices.push_back(static_cast<std::uint16_t>(b + d));
        }
    }
}

}  // namespace Orvek
