/*
 * Turns parsed settings into live elements, singly or as a whole tree, so that a failure leaves
 * nothing half made. For one element it creates the id, builds and loads the renderable, applies
 * the transform and then the layout inputs, and destroys the element again on an error. For a tree
 * it creates every element first and links them in a second pass, noting each id and adoption so
 * that undoElementTree can walk back. Errors travel as text, and an empty text means success.
 */
#include "ui/UiElementSettings.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/Logger.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Panel.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/ParticleRecordConfig.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "ui/UiElementInput.hpp"
#include "ui/UiElementOps.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

// Starts from the shared starting record but switched on, so an emitter without a stated
// configuration runs at once, while a stated record with start 0 stays stopped.
PirnUiParticleConfig UiElementSettings::defaultParticleConfig() {
    PirnUiParticleConfig record = ParticleConfigC::startingRecord<PirnUiParticleConfig>();
    record.start = 1;
    return record;
}

namespace {

glm::vec4 colour(const PirnUiVec4& c) { return {c.x, c.y, c.z, c.w}; }
AABB box(const PirnUiAabb& b) { return AABB(Point(b.min.x, b.min.y), Point(b.max.x, b.max.y)); }

// What a renderable names, loaded through the caller's resolver and checked afterwards:
// the loaders report a missing file by leaving the slot empty.
struct Resources {
    // A null pointer means that this kind of renderable cannot have the resource; an empty
    // optional behind it means that the settings did not name one.
    const std::optional<std::string>* texture = nullptr;
    const std::optional<ShaderPaths>* shader = nullptr;
    int blend = 0;
    const std::optional<std::string>* font = nullptr;
};

// Copies the wanted paths onto the renderable, lets the resolver load them, then checks each named
// slot. A renderable that needs nothing never reaches the resolver.
bool loadResources(Renderable& r, const Resources& wanted, const UiResourceResolver& resolve) {
    const bool texture = wanted.texture && wanted.texture->has_value();
    const bool shader = wanted.shader && wanted.shader->has_value();
    const bool font = wanted.font && wanted.font->has_value();
    // A text without a font of its own is given the default one by the resolver.
    const bool defaultFont = wanted.font && !font;
    if (!texture && !shader && !font && !defaultFont) return true;
    if (texture) r.materialTexturePath = **wanted.texture;
    if (shader) {
        r.shaderVertexPath = (**wanted.shader)[0];
        r.shaderFragmentPath = (**wanted.shader)[1];
        // Blend modes outside 1..3 fall back to 0.
        r.shaderBlendMode = wanted.blend >= 1 && wanted.blend <= 3 ? wanted.blend : 0;
    }
    if (font) r.fontPath = **wanted.font;
    // Without a resolver, anything named counts as a failure. A text that merely lacks a font
    // still succeeds.
    if (!resolve) return !texture && !shader && !font;
    resolve(r);
    if (texture && r.getTexture() == nullptr) return false;
    if (shader && r.getShader() == nullptr) return false;
    // The cast holds because only the text branch of makeRenderable passes a font pointer. A
    // default font that fails to load is not an error here, since only named resources are
    // checked.
    if (font && static_cast<Text&>(r).getFont() == nullptr) return false;
    return true;
}

void setShaderParams(Renderable& r, const std::optional<ShaderParams>& params) {
    if (!params) return;
    r.shaderParams[0] = colour((*params)[0]);
    r.shaderParams[1] = colour((*params)[1]);
    r.hasShaderParams = true;
    // Both parameter vectors are written before the version is raised, so the new version stands
    // for the complete change.
    r.bumpVersion();
}

Sprite::Frame spriteFrame(const PirnUiSpriteFrame& f) {
    Sprite::Frame frame;
    frame.size = Point(f.size.x, f.size.y);
    frame.origin = Point(f.origin.x, f.origin.y);
    frame.aabb = box(f.aabb);
    // Without a stated colour the frame keeps the default of Sprite::Frame.
    if (f.hasColour != 0) frame.colour = colour(f.colour);
    return frame;
}

// Makes the flagged renderables in their fixed order; the last one made stays. Returns the
// failure text, or nothing.
const char* makeRenderable(const UiElementSettings& s, std::shared_ptr<Renderable>& out,
                           const UiResourceResolver& resolve) {
    // The empty renderable keeps a place for the transform keys.
    if (s.renderNone) out = std::make_shared<Renderable>(Renderable::Type::None);
    // Each flagged kind is built and loaded in full even if a later one replaces it, so a box
    // texture that fails to load also fails an element that ends up as a text. The output is
    // assigned last in each block, after loading has succeeded.
    if (s.hasBox) {
        auto b = std::make_shared<Box>(box(s.boxRect), s.boxCornerRadius, s.boxCornerResolution, colour(s.boxColour));
        if (s.boxInset) b->setInset(*s.boxInset);
        // A box without a stated rectangle takes its shape from the element's frame; a stated
        // rectangle switches that off. Circles follow the same rule.
        b->followsElementFrame = !s.boxRectGiven;
        if (!loadResources(*b, {&s.boxTexture, &s.boxShader, s.boxBlendMode, nullptr}, resolve)) return UiApplyError::Resource;
        setShaderParams(*b, s.boxShaderParams);
        out = b;
    }
    if (s.hasCircle) {
        auto c = std::make_shared<Circle>(box(s.circleRect), colour(s.circleColour), s.circleResolution);
        if (s.circleInset) c->setInset(*s.circleInset);
        c->followsElementFrame = !s.circleRectGiven;
        if (s.circleStart) c->setStartDegrees(*s.circleStart);
        if (s.circleEnd) c->setEndDegrees(*s.circleEnd);
        if (!loadResources(*c, {&s.circleTexture, &s.circleShader, s.circleBlendMode, nullptr}, resolve))
            return UiApplyError::Resource;
        setShaderParams(*c, s.circleShaderParams);
        out = c;
    }
    if (s.hasPanel) {
        const Panel::Type types[3] = {Panel::Type::Stretched, Panel::Type::Sliced, Panel::Type::Cover};
        // An unknown panel type falls back to the first entry, Stretched, which also keeps the
        // index inside the array.
        auto p = std::make_shared<Panel>(types[s.panelType >= 0 && s.panelType <= 2 ? s.panelType : 0]);
        if (s.panelFrame) {
            const Sprite::Frame f = spriteFrame(*s.panelFrame);
            p->frames.push_back({f.size, f.origin, f.aabb, f.colour});
        }
        if (s.panelSlice) {
            const auto& e = *s.panelSlice;
            p->setEdge(static_cast<unsigned>(e[0]), static_cast<unsigned>(e[1]), static_cast<unsigned>(e[2]),
                       static_cast<unsigned>(e[3]));
        }
        if (!loadResources(*p, {&s.panelTexture, &s.panelShader, s.panelBlendMode, nullptr}, resolve))
            return UiApplyError::Resource;
        setShaderParams(*p, s.panelShaderParams);
        out = p;
    }
    if (s.hasSprite) {
        auto sp = std::make_shared<Sprite>();
        for (const PirnUiSpriteFrame& f : s.spriteFrames) sp->frames.push_back(spriteFrame(f));
        if (s.spriteFrame) sp->setFrame(*s.spriteFrame);
        if (!loadResources(*sp, {&s.spriteTexture, &s.spriteShader, s.spriteBlendMode, nullptr}, resolve))
            return UiApplyError::Resource;
        setShaderParams(*sp, s.spriteShaderParams);
        out = sp;
    }
    if (s.hasMesh) {
        auto m = std::make_shared<Renderable>(Renderable::Type::Mesh);
        if (!loadResources(*m, {&s.meshTexture, &s.meshShader, s.meshBlendMode, nullptr}, resolve))
            return UiApplyError::Resource;
        setShaderParams(*m, s.meshShaderParams);
        // Geometry is set only when vertices or indices were given, so a mesh element may exist
        // without a model.
        if (!s.meshVertices.empty() || !s.meshIndices.empty()) {
            vkr::Model model;
            model.vertices.reserve(s.meshVertices.size());
            for (const PirnUiVertex& v : s.meshVertices) {
                vkr::Vertex vertex{};
                vertex.position = {v.x, v.y, v.z};
                vertex.colour = {v.r, v.g, v.b, v.a};
                vertex.texCoord = {v.u, v.v};
                model.vertices.push_back(vertex);
            }
            model.indices = s.meshIndices;
            m->setModelGeometry(std::move(model));
        }
        out = m;
    }
    if (s.hasPolyline) {
        auto line = std::make_shared<Polyline>(s.polylineWidth, colour(s.polylineColour),
                                               s.polylineWidthSpace == 1 ? Polyline::WidthSpace::Screen
                                                                         : Polyline::WidthSpace::World);
        std::vector<Polyline::PointStyle> points;
        points.reserve(s.polylinePoints.size());
        for (const PirnUiPolylinePoint& p : s.polylinePoints) {
            Polyline::PointStyle point;
            point.position = Point(p.position.x, p.position.y);
            point.space = p.space == 1 ? 1 : 0;
            // Width and colour are set per point only when flagged; other points keep the defaults
            // of PointStyle.
            if (p.hasWidth != 0) point.width = p.width;
            if (p.hasColour != 0) point.colour = colour(p.colour);
            points.push_back(point);
        }
        line->setPoints(std::move(points));
        out = line;
    }
    if (s.hasParticles) {
        auto emitter = std::make_shared<ParticleEmitter>(ParticleChannel::Overlay);
        const PirnUiParticleConfig config = s.particleConfig.value_or(UiElementSettings::defaultParticleConfig());
        // An element's particles belong to the interface overlay, where the element is drawn.
        ParticleEmitterConfig engine = ParticleConfigC::engineConfig(config);
        engine.channel = ParticleChannel::Overlay;
        emitter->setConfig(engine);
        if (s.particleTexture && !s.particleTexture->empty()) emitter->setTextureAsset(*s.particleTexture);
        std::vector<ParticleFrame> frames;
        frames.reserve(s.particleFrames.size());
        for (const PirnUiParticleFrame& f : s.particleFrames) frames.push_back({f.minX, f.minY, f.maxX, f.maxY});
        // Refused before the cast to unsigned below, which would turn -1 into an enormous rate.
        if (s.particleFrameRate < 0) return UiApplyError::ParticleFrames;
        const ParticleFrameMode modes[3] = {ParticleFrameMode::None, ParticleFrameMode::Random,
                                            ParticleFrameMode::OverLifetime};
        emitter->setFrames(std::move(frames), modes[s.particleFrameMode >= 0 && s.particleFrameMode <= 2 ? s.particleFrameMode : 0],
                           static_cast<unsigned>(s.particleFrameRate));
        // Started last, once the configuration, texture and frames are in place.
        if (config.start != 0) emitter->start();
        out = emitter;
    }
    if (s.hasText) {
        auto t = std::make_shared<Text>();
        // A character size outside 1..1024 fails the whole element, unlike the enumerated text
        // settings below, which fall back to 0 when out of range.
        if (s.textSize && (*s.textSize < 1 || *s.textSize > 1024)) return UiApplyError::TextSize;
        if (s.textString) t->setString(*s.textString);
        if (s.textSize) t->setCharacterSize(static_cast<unsigned>(*s.textSize));
        if (s.textLetterSpacing) t->setLetterSpacing(*s.textLetterSpacing);
        if (s.textLineSpacing) t->setLineSpacing(*s.textLineSpacing);
        if (s.textColour) t->setFillColor(colour(*s.textColour));
        if (s.textJustify) t->setJustify(static_cast<Text::Justify>(UiElementOps::upTo(*s.textJustify, 2)));
        if (s.textVAlign) t->setVerticalAlign(static_cast<Text::VerticalAlign>(UiElementOps::upTo(*s.textVAlign, 2)));
        if (s.textLayoutMode) t->setLayoutMode(static_cast<Text::LayoutMode>(UiElementOps::upTo(*s.textLayoutMode, 2)));
        if (s.textMetricsBasis) t->setMetricsBasis(static_cast<Text::MetricsBasis>(UiElementOps::upTo(*s.textMetricsBasis, 1)));
        if (s.textAabb) t->setLayoutBounds(box(*s.textAabb));
        // The font is passed even when none is stated, which is what sends the text to the
        // resolver for its default font.
        if (!loadResources(*t, {nullptr, &s.textShader, s.textBlendMode, &s.textFont}, resolve)) return UiApplyError::Resource;
        setShaderParams(*t, s.textShaderParams);
        out = t;
    }
    return nullptr;
}

// Applies only the settings that were stated, so everything else keeps the value the element was
// created with. Apart from the sizes, most of these writes do not depend on one another's order.
void applyLayout(UserInterface& ui, UserInterface::Element& e, const UiElementSettings& s) {
    namespace O = UiElementOps;
    if (s.layoutType) O::setLayoutType(e, *s.layoutType);
    if (s.layoutWrap) O::setWrap(e, *s.layoutWrap);
    if (s.layoutWrapLimit) O::setWrapLimit(e, *s.layoutWrapLimit);
    if (s.layoutGap) O::setGap(e, *s.layoutGap);
    if (s.layoutPadding) O::setPadding(e, *s.layoutPadding);
    if (s.layoutJustify) O::setJustify(e, *s.layoutJustify);
    if (s.layoutAlign) O::setAlign(e, *s.layoutAlign);
    if (s.gridColumns) O::setGridColumns(e, *s.gridColumns);
    if (s.gridRows) O::setGridRows(e, *s.gridRows);
    if (s.gridColumnGap) O::setGridColumnGap(e, *s.gridColumnGap);
    if (s.gridRowGap) O::setGridRowGap(e, *s.gridRowGap);
    if (s.gridFlowByRow) O::setGridFlowByRow(e, *s.gridFlowByRow);
    if (s.gridAlignItems) O::setGridAlignItems(e, *s.gridAlignItems);
    if (s.gridJustifyItems) O::setGridJustifyItems(e, *s.gridJustifyItems);

    if (s.inheritAnimation) O::setInheritAnimation(e, *s.inheritAnimation);
    if (s.opacityMode) O::setOpacityMode(e, *s.opacityMode);
    if (s.clipToBounds) O::setClipToBounds(e, *s.clipToBounds);
    if (s.clipToMask) O::setClipToMask(e, *s.clipToMask);
    if (s.clipMaskAlphaThreshold) O::setClipMaskAlphaThreshold(e, *s.clipMaskAlphaThreshold);
    if (s.contentPositioning) O::setContentPositioning(e, *s.contentPositioning != 0);
    if (s.grow) O::setGrow(e, *s.grow);
    if (s.shrink) O::setShrink(e, *s.shrink);
    if (s.layoutOrder) O::setLayoutOrder(ui, e, *s.layoutOrder);
    if (s.contentFill) O::setContentFill(e, *s.contentFill);
    if (s.contentAlignX) O::setContentAlignX(e, *s.contentAlignX);
    if (s.contentAlignY) O::setContentAlignY(e, *s.contentAlignY);
    if (s.absolutePosition) O::setAbsolutePosition(e, *s.absolutePosition);
    if (s.absoluteAabb) O::setAbsoluteBox(e, *s.absoluteAabb);

    // Sizes: width and height alone keep the other axis; "size" comes last, then the auto
    // flags, which setting a size clears.
    if (s.width) O::setLayoutSize(e, *s.width, e.layoutSize.y);
    if (s.height) O::setLayoutSize(e, e.layoutSize.x, *s.height);
    if (s.alignSelf) O::setAlignSelf(e, *s.alignSelf);
    if (s.gridPlacement) O::setGridPlacement(e, *s.gridPlacement);
    if (s.minSize) O::setMinSize(e, (*s.minSize)[0], (*s.minSize)[1]);
    if (s.maxSize) O::setMaxSize(e, (*s.maxSize)[0], (*s.maxSize)[1]);
    if (s.margin) O::setMargin(e, *s.margin);
    // Overrides width and height for each axis it states. With width 100, height 40 and sizeX 200
    // the result is (200, 40).
    if (s.sizeX || s.sizeY) O::setLayoutSize(e, s.sizeX.value_or(e.layoutSize.x), s.sizeY.value_or(e.layoutSize.y));
    if (s.width || s.height || s.sizeX || s.sizeY) {
        // Each axis takes its flag from the setting that supplied its size, with "size" ahead of
        // width or height, and is fixed when neither was stated. A lone automatic width therefore
        // gives an automatic width and a height that is not automatic. When no size was stated at
        // all, the block is skipped and the flags stay as created.
        const bool autoWidth = s.sizeX ? s.sizeXAuto.value_or(false) : s.width ? s.widthAuto.value_or(false) : false;
        const bool autoHeight = s.sizeY ? s.sizeYAuto.value_or(false) : s.height ? s.heightAuto.value_or(false) : false;
        O::setLayoutAuto(e, autoWidth, autoHeight);
    }
}

}  // namespace

namespace UiElementOps {

bool setPosition(Element& e, const PirnUiPoint& p) {
    if (!e.renderable) return false;
    e.renderable->setPosition(validPoint(p));
    e.layoutDirty = true;
    return true;
}

// The renderable gets the raw numbers in either case. If both components lie in 0..1 they are also
// kept as a relative origin: (0.5, 0.5) is relative, (12, 8) is not, and the edge values (0, 0)
// and (1, 1) count as relative.
bool setOrigin(Element& e, const PirnUiPoint& p) {
    if (!e.renderable) return false;
    const Point origin = validPoint(p);
    e.renderable->setOrigin(origin);
    // An explicit origin takes the place of the one each sprite frame carries.
    if (auto* sprite = dynamic_cast<Sprite*>(e.renderable.get())) sprite->useFrameOrigin = false;
    e.relativeOriginSet = origin.x >= 0.0f && origin.x <= 1.0f && origin.y >= 0.0f && origin.y <= 1.0f;
    e.relativeOrigin = e.relativeOriginSet ? origin : Point();
    return true;
}

bool setScale(Element& e, const PirnUiPoint& p) {
    if (!e.renderable) return false;
    e.renderable->setScale(validPoint(p));
    return true;
}

bool setRotation(Element& e, float degrees) {
    if (!e.renderable) return false;
    // DegreesPerRadian is the divisor, so 180 degrees becomes about 3.14159 radians.
    e.renderable->setRotation(Angle(static_cast<double>(degrees) / DegreesPerRadian));
    return true;
}

}  // namespace UiElementOps

// Creates and fills one element without attaching it to a parent. On success the result carries
// the id; on failure it carries the error text and the new element has already been destroyed, so
// the caller has nothing to undo.
UiApplyResult applyElementSettings(UserInterface& ui, const UiElementSettings& s, const UiResourceResolver& resolve) {
    UiApplyResult result;
    const std::int32_t id = ui.createElement();
    UserInterface::Element* e = ui.findElement(id);
    if (e == nullptr) {
        result.error = "Invalid window for createElement";
        return result;
    }
    const bool sized = s.sizeX || s.sizeY || s.width || s.height;
    // Marks an element that states neither a layout type nor a size on any axis. A stated type of
    // 0 counts as unstated.
    e->fillsUnstated = s.layoutType.value_or(0) == 0 && !sized;
    const auto fail = [&](const char* text) {
        ui.destroyElement(id);
        result.error = text;
        return result;
    };
    if (s.name) {
        // An absent name is fine, but a name that is stated and empty is an error.
        if (s.name->empty()) return fail(UiApplyError::ElementId);
        ui.assignName(id, *s.name);
    }
    // Starts from the renderable the element already has, so settings that flag no kind leave it
    // in place.
    std::shared_ptr<Renderable> renderable = e->renderable;
    if (const char* error = makeRenderable(s, renderable, resolve)) return fail(error);
    e->renderable = std::move(renderable);
    namespace O = UiElementOps;
    // Transform settings need a renderable and are silently skipped without one, which is why an
    // empty renderable can be asked for.
    if (e->renderable) {
        if (s.position) O::setPosition(*e, *s.position);
        if (s.origin) O::setOrigin(*e, *s.origin);
        if (s.scale) O::setScale(*e, *s.scale);
        if (s.rotation) O::setRotation(*e, *s.rotation);
        // A new string can change the measured size of the text, so layout has to run again.
        if (s.textString && e->renderable->getType() == Renderable::Type::Text) e->layoutDirty = true;
    }
    applyLayout(ui, *e, s);
    result.elementId = id;
    return result;
}

void undoElementTree(UserInterface& ui, const UiTreeMade& made) {
    // Walked backwards so that a child adopted twice retraces its steps: moved from the root list
    // to one element and then to another, it first returns to the former and then to the root
    // list.
    for (auto it = made.adoptions.rbegin(); it != made.adoptions.rend(); ++it) {
        const auto child = static_cast<std::uint64_t>(it->child);
        if (UserInterface::Element* parent = ui.findElement(it->parent)) parent->detach(child);
        // A previous parent of 0 stands for the root list, not for an element.
        if (it->previousParent == 0) {
            ui.attach(it->child);
        } else if (UserInterface::Element* previous = ui.findElement(it->previousParent)) {
            previous->attach(child);
        }
    }
    // Runs after the adoptions are reversed, so that elements which existed before the build no
    // longer hang under the ones destroyed here. Going backwards also removes children before
    // their parents, since a parent has the lower index.
    for (auto it = made.ids.rbegin(); it != made.ids.rend(); ++it) ui.destroyElement(*it);
}

// Returns an empty string on success, with every new id in node order in made. On failure it has
// already undone its work and emptied made, so the caller must not undo it a second time.
std::string buildElementTree(UserInterface& ui, const std::vector<UiTreeNode>& nodes, UiTreeMade& made,
                             const UiResourceResolver& resolve) {
    const auto fail = [&](std::string error) {
        undoElementTree(ui, made);
        made = UiTreeMade();
        return error;
    };
    made.ids.reserve(nodes.size());
    for (const UiTreeNode& node : nodes) {
        UiApplyResult applied = applyElementSettings(ui, node.settings, resolve);
        // The failed node destroyed its own element, so only the earlier ids are left to undo.
        if (!applied.error.empty()) return fail(std::move(applied.error));
        // Recorded before the input and scroll options are applied, so that a refusal there
        // destroys this element as well.
        made.ids.push_back(applied.elementId);
        const std::int32_t id = applied.elementId;
        if (node.inputOptions && !UiElementInput::setOptions(ui, id, *node.inputOptions)) return fail(UiTreeBindFailed);
        if (node.scrollOptions && !UiElementInput::setScroll(ui, id, *node.scrollOptions)) return fail(UiTreeBindFailed);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::int32_t id = made.ids[i];
        const int parentIndex = nodes[i].parentIndex;
        if (parentIndex >= 0) {
            // A parent must come earlier in the list: node 2 may name 0 or 1, but naming 2 or 3
            // fails. This also rules out cycles between the new elements. A negative index leaves
            // the node unattached here.
            UserInterface::Element* parent =
                static_cast<std::size_t>(parentIndex) < i ? ui.findElement(made.ids[static_cast<std::size_t>(parentIndex)]) : nullptr;
            if (parent == nullptr || !parent->attach(static_cast<std::uint64_t>(id))) return fail(UiTreeAttachFailed);
        }
        for (const std::int32_t child : nodes[i].adopted) {
            UserInterface::Element* self = ui.findElement(id);
            const UserInterface::Element* adopted = ui.findElement(child);
            if (self == nullptr || adopted == nullptr) return fail(UiTreeAttachFailed);
            // The old place has to be read before the attach below changes it. An element with a
            // parent records that parent, a root records 0, and one that is neither records -1.
            const bool wasRoot = std::find(ui.roots.begin(), ui.roots.end(), static_cast<std::uint64_t>(child)) != ui.roots.end();
            const std::int32_t previous = adopted->parent != -1 ? adopted->parent : wasRoot ? 0 : -1;
            if (!self->attach(static_cast<std::uint64_t>(child))) return fail(UiTreeAttachFailed);
            // Noted only after the attach has succeeded, so the undo never reverses an adoption
            // that did not happen.
            made.adoptions.push_back({id, child, previous});
        }
    }
    return {};
}

}  // namespace Orvek
