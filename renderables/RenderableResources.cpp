/*
 * Turns the names left on a renderable into textures, pipelines and a font in three phases: load
 * into a side record, store on the renderable, prepare its mesh. Because nothing is stored while
 * loads run, an exception from a lighting shader can pass out without leaving half a change.
 * Texture failures are caught one by one and sent to a single reporting function, which hands them
 * to the thread's innermost capture or, with none alive, to the log.
 */
#include "renderables/RenderableResources.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/AssetPaths.hpp"
#include "assets/Assets.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

namespace {

// The font of a text that names none: fontconfig's best match for the generic family.
constexpr const char* DefaultFontName = "sans-serif";

// The pools' own texts for a shader they cannot read, used for names outside the tree too.
constexpr const char* VertexShaderNotFound = "ShaderPool: cannot load vert: ";
constexpr const char* FragmentShaderNotFound = "ShaderPool: cannot load frag: ";

// Innermost living capture of this thread, null when there is none; each capture keeps the one
// before it, so together they form a stack.
thread_local ResourceFailureCapture* capturing = nullptr;

// What the loads gave, stored on the renderable only once every load has run.
struct Loaded {
    // An empty optional means that nothing was asked for or the load threw, and store() then
    // leaves the slot as it is.
    std::optional<vk::Texture*> texture;
    std::optional<vk::Texture*> normal;
    std::optional<vk::Texture*> material[3];
    std::optional<vk::ShaderHandle> lighting[3];
    std::optional<vk::ShaderHandle> shader;
    std::shared_ptr<vkr::Font> font;
};

// Serves one renderable for one run and holds plain references, so it must not outlive them.
// Either pool may be null; the steps that need it then load nothing.
class Resolver {
public:
    Resolver(Renderable& r, VulkanRenderer& renderer, const Assets& assets)
        : r(r), renderer(renderer), assets(assets), textures(renderer.getTexturePool()),
          shaders(renderer.getShaderPool()) {}

    // Storing comes before preparing because a sprite without a texture or a text without a font
    // returns from prepare() with nothing built.
    void run() {
        loadTexture();
        loadNormal();
        loadMaterial();
        loadLighting();  // may throw: nothing has been stored yet
        loadShader();
        loadFont();
        store();
        prepare();
    }

private:
    // With `probeCache` a texture the pool already holds under this path is returned before the
    // tree is searched, and `semantic` then plays no part.
    vk::Texture* texture(const std::string& name, vkr::TextureSemantic semantic, bool probeCache) {
        const std::string path = AssetPaths::underScriptRoot(name);
        if (probeCache) {
            if (vk::Texture* cached = textures->try_get(path)) return cached;
        }
        if (!inMountedTree(assets, path)) throw std::runtime_error(std::string(TextureNotFound) + shortenedForMessage(path));
        return textures->load(path, semantic);
    }

    void loadTexture() {
        const std::string& path = r.materialTexturePath;
        // A text is skipped because its texture is the glyph atlas, which Text::prepare() sets.
        if (path.empty() || r.getType() == Renderable::Type::Text || textures == nullptr) return;
        try {
            loaded.texture = texture(path, static_cast<vkr::TextureSemantic>(r.materialTextureSemantic), !r.hasMaterial);
        } catch (const std::exception& e) {
            reportResourceFailure("[renderable]", path, e.what());
        }
    }

    void loadNormal() {
        const std::string& path = r.materialNormalTexturePath;
        if (path.empty() || textures == nullptr) return;
        try {
            loaded.normal = texture(path, vkr::TextureSemantic::Data, true);
        } catch (const std::exception& e) {
            reportResourceFailure("[renderable]", path, e.what());
        }
    }

    void loadMaterial() {
        if (textures == nullptr) return;
        const std::string* paths[3] = {&r.materialSurfaceTexturePath, &r.materialEmissiveTexturePath,
                                       &r.materialAuxiliaryTexturePath};
        for (int i = 0; i < 3; ++i) {
            if (paths[i]->empty()) continue;
            try {
                loaded.material[i] = texture(*paths[i], vkr::TextureSemantic::Data, false);
            } catch (const std::exception& e) {
                loaded.material[i] = std::nullopt;
                reportResourceFailure("[material]", *paths[i], e.what());
            }
        }
    }

    // Throws when either name is not in the tree; the callers differ in what follows, as
    // loadShader() swallows the exception and loadLighting() lets it out.
    vk::ShaderHandle pipeline(const std::string& vertexName, const std::string& fragmentName, int blend) {
        const std::string vertex = AssetPaths::underScriptRoot(vertexName);
        const std::string fragment = AssetPaths::underScriptRoot(fragmentName);
        if (!inMountedTree(assets, vertex)) throw std::runtime_error(std::string(VertexShaderNotFound) + shortenedForMessage(vertex));
        if (!inMountedTree(assets, fragment)) throw std::runtime_error(std::string(FragmentShaderNotFound) + shortenedForMessage(fragment));
        return shaders->load(vertex, fragment, static_cast<vkr::BlendMode>(blend));
    }

    void loadLighting() {
        if (shaders == nullptr) return;
        const std::string* paths[3] = {&r.ambientShaderPath, &r.directionalShaderPath, &r.pointShaderPath};
        // The index order ambient, directional, point is repeated in store() and must match it; it
        // also gives ambient blend value 0 and the other two 2.
        for (int i = 0; i < 3; ++i) {
            if (!paths[i]->empty()) loaded.lighting[i] = pipeline(LightingVertexShader, *paths[i], i == 0 ? 0 : 2);
        }
    }

    void loadShader() {
        // Half a pair loads nothing, and store() then keeps the name that is there pending.
        if (r.shaderVertexPath.empty() || r.shaderFragmentPath.empty() || shaders == nullptr) return;
        try {
            loaded.shader = pipeline(r.shaderVertexPath, r.shaderFragmentPath, r.shaderBlendMode);
        } catch (const std::exception&) {
            // A custom shader that cannot be built leaves the default pipeline.
        }
    }

    // A text that names no font and has none yet is drawn with the default font.
    void loadFont() {
        if (r.getType() != Renderable::Type::Text) return;
        // A named font replaces one the text already has; the default is asked for only when there
        // is none to keep.
        if (!r.fontPath.empty()) loaded.font = renderer.share_font(r.fontPath, false);
        else if (static_cast<Text&>(r).getFont() == nullptr) loaded.font = renderer.share_font(DefaultFontName, false);
    }

    // Names are cleared even when their load failed, so a second run does not try them again.
    // Material and lighting names stay pending while their pool is null.
    void store() {
        if (!r.materialTexturePath.empty()) {
            if (loaded.texture) r.setTexture(*loaded.texture);
            r.materialTexturePath.clear();
            r.materialTextureSemantic = 0;
        }
        if (loaded.normal) {
            r.normalTexture = *loaded.normal;
            r.bumpVersion();
        }
        r.materialNormalTexturePath.clear();
        if (textures != nullptr) {
            vk::Texture** slots[3] = {&r.surfaceTexture, &r.emissiveTexture, &r.auxiliaryTexture};
            std::string* paths[3] = {&r.materialSurfaceTexturePath, &r.materialEmissiveTexturePath,
                                     &r.materialAuxiliaryTexturePath};
            for (int i = 0; i < 3; ++i) {
                if (loaded.material[i]) *slots[i] = *loaded.material[i];
                paths[i]->clear();
            }
        }
        if (shaders != nullptr) {
            vk::ShaderHandle* slots[3] = {&r.ambientShader, &r.directionalShader, &r.pointShader};
            std::string* paths[3] = {&r.ambientShaderPath, &r.directionalShaderPath, &r.pointShaderPath};
            for (int i = 0; i < 3; ++i) {
                if (loaded.lighting[i]) *slots[i] = *loaded.lighting[i];
                paths[i]->clear();
            }
        }
        if (!r.shaderVertexPath.empty() && !r.shaderFragmentPath.empty()) {
            if (loaded.shader) r.setShader(*loaded.shader);
            r.shaderVertexPath.clear();
            r.shaderFragmentPath.clear();
            r.shaderBlendMode = 0;
        }
        // The cast holds because loadFont() fills this only for a text.
        if (loaded.font) static_cast<Text&>(r).setFont(loaded.font);
        r.fontPath.clear();
    }

    void prepare() {
        // Sprite::prepare() would give a sprite without frames one of its own covering the whole
        // texture, and frames appended later would come after it.
        if (r.getType() == Renderable::Type::Sprite) {
            auto* sprite = dynamic_cast<Sprite*>(&r);
            if (sprite == nullptr || sprite->frames.empty()) return;
        }
        r.prepare();
    }

    Renderable& r;
    VulkanRenderer& renderer;
    const Assets& assets;
    vk::TexturePool* textures;
    vk::ShaderPool* shaders;
    Loaded loaded;
};

}  // namespace

// Asking for at most 0 bytes reads nothing of a mounted file: it reports the file as too
// large instead.
bool inMountedTree(const Assets& assets, const std::string& path) {
    std::vector<std::uint8_t> ignored;
    bool tooLarge = false;
    // Either result shows that the file is there; only a failed read with the flag still unset
    // counts as missing.
    return assets.getFromTree(ignored, path, 0, &tooLarge) || tooLarge;
}

void resolveRenderableResources(Renderable& renderable, VulkanRenderer& renderer, const Assets& assets) {
    Resolver(renderable, renderer, assets).run();
}

vk::Texture* loadTreeTexture(vk::TexturePool& pool, const Assets& assets, const std::string& path,
                             std::string& reason) {
    try {
        if (!inMountedTree(assets, path)) throw std::runtime_error(std::string(TextureNotFound) + shortenedForMessage(path));
        return pool.load(path, vkr::TextureSemantic::Color);
    } catch (const std::exception& e) {
        reason = e.what();
        reportResourceFailure("[renderable]", path, e.what());
        return nullptr;
    }
}

ResourceFailureCapture::ResourceFailureCapture(std::vector<std::string>& into, std::string label)
    : into(into), label(std::move(label)), outer(capturing) {
    capturing = this;
}

// Captures must end in the reverse order of their creation, as locals do, or this would put back a
// pointer to one already gone.
ResourceFailureCapture::~ResourceFailureCapture() { capturing = outer; }

void reportResourceFailure(const char* prefix, const std::string& path, const char* reason) {
    // The label is joined without a separator: "crate: " gives "crate: [renderable] Failed to load
    // a.png: " and then the reason.
    if (capturing) {
        capturing->into.push_back(capturing->label + prefix + " Failed to load " + shortenedForMessage(path) + ": " + reason);
        return;
    }
    Logger::warn(std::string(prefix) + " Failed to load " + shortenedForMessage(path) + ": " + reason);
}

}  // namespace Orvek
