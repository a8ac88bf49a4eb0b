#pragma once
// `Orvek::UiElementSettings`: every setting one new interface element can be given at
// once, each present or absent, and `applyElementSettings`, which creates the element in
// an interface and applies the present settings in one fixed order (name, renderable and
// its resources, transform, container layout, element flags, item layout, sizes).
//
// The records are plain data (strings, vectors and the fixed-layout records of the
// exported functions), so a copy can travel from a script thread to the process thread.
// Absent settings leave the new element's defaults in place.
//
// Failure: the first setting that cannot be applied ends the call with its text, and the
// element made for it is destroyed again, so a failed call leaves the interface as it was
// found (an element that is half set up is never left behind).
//
// Threads: `applyElementSettings` runs on the process thread, on the interface's thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "renderables/ExportedRecords.hpp"

namespace Orvek {

class Renderable;
class UserInterface;

using ShaderPaths = std::array<std::string, 2>;
using ShaderParams = std::array<PirnUiVec4, 2>;

struct UiElementSettings {
    std::optional<std::string> name;
    // Container layout.
    std::optional<int> layoutType;
    std::optional<bool> layoutWrap;
    std::optional<int> layoutWrapLimit;
    std::optional<float> layoutGap;
    std::optional<std::array<float, 4>> layoutPadding;  // top, right, bottom, left
    std::optional<int> layoutJustify;
    std::optional<int> layoutAlign;
    std::optional<int> gridColumns;
    std::optional<int> gridRows;
    std::optional<float> gridColumnGap;
    std::optional<float> gridRowGap;
    std::optional<bool> gridFlowByRow;
    std::optional<int> gridAlignItems;
    std::optional<int> gridJustifyItems;
    // Element flags.
    std::optional<bool> inheritAnimation;
    std::optional<int> opacityMode;
    std::optional<bool> clipToBounds;
    std::optional<bool> clipToMask;
    std::optional<float> clipMaskAlphaThreshold;
    std::optional<int> contentPositioning;
    std::optional<bool> contentFill;
    std::optional<int> contentAlignX;
    std::optional<int> contentAlignY;
    // Item layout.
    std::optional<float> grow;
    std::optional<float> shrink;
    std::optional<int> layoutOrder;
    std::optional<PirnUiPoint> absolutePosition;
    std::optional<PirnUiAabb> absoluteAabb;
    std::optional<float> width;
    std::optional<float> height;
    std::optional<bool> widthAuto;
    std::optional<bool> heightAuto;
    std::optional<float> sizeX;
    std::optional<float> sizeY;
    std::optional<bool> sizeXAuto;
    std::optional<bool> sizeYAuto;
    std::optional<int> alignSelf;
    std::optional<std::array<int, 4>> gridPlacement;  // column, row, column span, row span
    std::optional<std::array<float, 2>> minSize;
    std::optional<std::array<float, 2>> maxSize;
    std::optional<std::array<float, 4>> margin;  // top, right, bottom, left
    // Transform of the renderable.
    std::optional<PirnUiPoint> position;
    std::optional<PirnUiPoint> origin;
    std::optional<PirnUiPoint> scale;
    std::optional<float> rotation;  // degrees

    // Renderable kinds; when several are flagged, each is made in this order and the last
    // one made stays.
    bool renderNone = false;
    bool hasBox = false;
    PirnUiAabb boxRect{};
    bool boxRectGiven = true;  // false: the box takes its element's frame
    std::array<float, 4> boxCornerRadius{0, 0, 0, 0};
    std::array<int, 4> boxCornerResolution{3, 3, 3, 3};
    PirnUiVec4 boxColour{1, 1, 1, 1};
    std::optional<float> boxInset;
    std::optional<std::string> boxTexture;
    std::optional<ShaderPaths> boxShader;
    int boxBlendMode = 0;
    std::optional<ShaderParams> boxShaderParams;

    bool hasCircle = false;
    PirnUiAabb circleRect{};
    bool circleRectGiven = true;  // false: the circle takes its element's frame
    PirnUiVec4 circleColour{1, 1, 1, 1};
    int circleResolution = 32;
    std::optional<float> circleInset;
    std::optional<float> circleStart;
    std::optional<float> circleEnd;
    std::optional<std::string> circleTexture;
    std::optional<ShaderPaths> circleShader;
    int circleBlendMode = 0;
    std::optional<ShaderParams> circleShaderParams;

    bool hasPanel = false;
    int panelType = 0;
    std::optional<std::string> panelTexture;
    std::optional<PirnUiSpriteFrame> panelFrame;
    std::optional<std::array<int, 4>> panelSlice;
    std::optional<ShaderPaths> panelShader;
    int panelBlendMode = 0;
    std::optional<ShaderParams> panelShaderParams;

    bool hasSprite = false;
    std::optional<std::string> spriteTexture;
    std::vector<PirnUiSpriteFrame> spriteFrames;
    std::optional<int> spriteFrame;
    std::optional<ShaderPaths> spriteShader;
    int spriteBlendMode = 0;
    std::optional<ShaderParams> spriteShaderParams;

    bool hasMesh = false;
    std::optional<std::string> meshTexture;
    std::optional<ShaderPaths> meshShader;
    int meshBlendMode = 0;
    std::optional<ShaderParams> meshShaderParams;
    std::vector<PirnUiVertex> meshVertices;
    std::vector<std::uint16_t> meshIndices;

    bool hasPolyline = false;
    float polylineWidth = 1.0f;
    int polylineWidthSpace = 0;
    PirnUiVec4 polylineColour{1, 1, 1, 1};
    std::vector<PirnUiPolylinePoint> polylinePoints;

    bool hasParticles = false;
    // Present with `hasParticles`: most elements are not emitters, so a staged element
    // only carries the 648-byte record when it needs it.
    std::optional<PirnUiParticleConfig> particleConfig;
    std::optional<std::string> particleTexture;
    std::vector<PirnUiParticleFrame> particleFrames;
    int particleFrameMode = 0;
    int particleFrameRate = 0;

    bool hasText = false;
    std::optional<std::string> textString;
    std::optional<int> textSize;
    std::optional<std::string> textFont;
    std::optional<float> textLetterSpacing;
    std::optional<float> textLineSpacing;
    std::optional<PirnUiVec4> textColour;
    std::optional<int> textJustify;
    std::optional<int> textVAlign;
    std::optional<int> textLayoutMode;
    std::optional<int> textMetricsBasis;
    std::optional<PirnUiAabb> textAabb;
    std::optional<ShaderPaths> textShader;
    int textBlendMode = 0;
    std::optional<ShaderParams> textShaderParams;

    // The emitter record a new element starts from.
    static PirnUiParticleConfig defaultParticleConfig();
};

// Loads what a renderable names (texture, shader pair, font) through the renderer of
// the interface's window. Given by the caller, which knows the window; the settings check
// afterwards that what was named arrived, and without a resolver naming a resource fails.
using UiResourceResolver = std::function<void(Renderable& renderable)>;

struct UiApplyResult {
    std::int32_t elementId = -1;  // the new element, -1 on failure
    std::string error;            // empty on success
};

// Creates one element in `ui` and applies `settings`; on failure nothing is left of it.
UiApplyResult applyElementSettings(UserInterface& ui, const UiElementSettings& settings,
                                   const UiResourceResolver& resolve);

// One element of a tree to make: its settings, its parent's index in the list (-1 for
// the root), the existing elements it adopts as children, and its input options.
struct UiTreeNode {
    UiElementSettings settings;
    int parentIndex = -1;
    std::vector<std::int32_t> adopted;
    std::optional<PirnUiInputOptions> inputOptions;
    std::optional<PirnUiScrollOptions> scrollOptions;
};

// What `buildElementTree` made, so that a later failure can take it down again.
struct UiTreeMade {
    std::vector<std::int32_t> ids;                                 // by node index
    struct Adoption {
        std::int32_t parent;
        std::int32_t child;
        std::int32_t previousParent;  // -1 none, 0 a root
    };
    std::vector<Adoption> adoptions;
};

// Makes every node (parents before children in `nodes`), applies its options, then links
// parents to children and to the elements they adopt. The empty text on success; on
// failure its text, with everything made undone and `made` emptied.
std::string buildElementTree(UserInterface& ui, const std::vector<UiTreeNode>& nodes, UiTreeMade& made,
                             const UiResourceResolver& resolve);
// Puts the adopted elements back where they were and destroys the elements made.
void undoElementTree(UserInterface& ui, const UiTreeMade& made);

inline constexpr const char* UiTreeBindFailed = "UI.createElement callback bind failed";
inline constexpr const char* UiTreeAttachFailed = "UI.createElement attach failed";

// Failure texts of `applyElementSettings`.
namespace UiApplyError {
inline constexpr const char* ElementId = "Failed to set element id for createElement";
inline constexpr const char* Box = "Failed to create box renderable for createElement";
inline constexpr const char* Circle = "Failed to create circle renderable for createElement";
inline constexpr const char* Panel = "Failed to create panel renderable for createElement";
inline constexpr const char* Sprite = "Failed to create sprite renderable for createElement";
inline constexpr const char* Mesh = "Failed to create mesh renderable for createElement";
inline constexpr const char* Polyline = "Failed to create polyline renderable for createElement";
inline constexpr const char* Particles = "Failed to create particle renderable for createElement";
inline constexpr const char* ParticleFrames = "Failed to configure particle texture frames for createElement";
inline constexpr const char* Text = "Failed to create text renderable for createElement";
// Resources and values that were named but could not be applied.
inline constexpr const char* Resource = "Failed to load a texture, shader or font for createElement";
inline constexpr const char* TextSize = "Text size must be from 1 to 1024";
}  // namespace UiApplyError

}  // namespace Orvek
