// "Orvek/UserInterface": the text of an element's text renderable (string, size,
// spacing, colour, font, alignment, layout box) and its colour areas.
//
// A size is refused unless it is a whole number of 1 to 1024 (a glyph atlas is made per
// size), spacings unless finite; a font name that cannot be had is logged with its control
// characters escaped, since the name is the script's text.
#include <cmath>
#include <string>
#include <vector>

#include "compositor/Window.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "modules/FontName.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "modules/TextSize.hpp"
#include "renderables/Text.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Module::UserInterfaceInternal {
namespace {

using Orvek::Text;

// Also the rejection of the colour area bindings when the element itself is missing, since they
// test for element and text together.
constexpr const char* NotText = "Element is not a text renderable";
constexpr const char* ListFailed = "Failed to list text colour areas";
constexpr const char* ColourAreaIndices = "Colour area requires integer indices with 0 <= start < end";
// The largest unsigned 32-bit value. An unsigned long has at least 32 bits on every platform, so
// an index within this bound survives the cast in addColourArea.
constexpr double MaxColourAreaIndex = 4294967295.0;

// Null for an element without a renderable as well as for one of another kind. The cast depends on
// the type test before it.
Text* textOf(Element& element) {
    Orvek::Renderable* r = element.renderable.get();
    return r && r->getType() == Orvek::Renderable::Type::Text ? static_cast<Text*>(r) : nullptr;
}

// Strict setters of a text: `apply(text)`.
template <typename Apply>
qjs::Value textCall(Orvek::Scripting& s, std::uint32_t window, std::int32_t element, Apply apply) {
    return strictCall(s, window, element, NotText, [apply = std::move(apply)](Orvek::UserInterface&, Element& e) {
        Text* text = textOf(e);
        if (!text) return false;
        apply(*text);
        e.layoutDirty = true;  // the text's size may have changed
        return true;
    });
}

// One accepted spelling and the number it stands for. Several spellings may share a number.
struct Word {
    const char* text;
    std::int32_t value;
};

// Exact, case-sensitive match over a fixed table; the array size is deduced, so a new row needs no
// other change.
template <std::size_t N>
std::int32_t matchWord(const std::string& word, const Word (&table)[N]) {
    for (const Word& entry : table) {
        if (word == entry.text) return entry.value;
    }
    // An unknown word is not an error: it selects 0, the value the tables leave out. With
    // JustifyWords, "right" gives 2 and "left" gives 0.
    return 0;
}

// The numbers here are cast straight to the Text enums in the setters at the end, so they must
// stay in step with those enumerators.
constexpr Word JustifyWords[] = {{"centre", 1}, {"center", 1}, {"right", 2}};
constexpr Word VerticalAlignWords[] = {{"centre", 1}, {"center", 1}, {"end", 2}};
constexpr Word LayoutModeWords[] = {{"word-wrap", 1}, {"wordWrap", 1},  {"wrap", 1},
                                    {"justify", 2},   {"justified", 2}, {"fully-justified", 2}};
constexpr Word MetricsBasisWords[] = {{"ink", 1}};

// Checks one index and uses -1 as the sign of refusal, which no valid index can be. 7 comes back
// as 7; 1.5, -2, NaN and anything above the limit give -1.
double colourAreaIndex(double value) {
    if (!std::isfinite(value) || value < 0.0 || value > MaxColourAreaIndex || std::trunc(value) != value) {
        return -1.0;
    }
    return value;
}

}  // namespace

// Builds a script array of {id, start, end, colour} in the order of the records, with the colour
// as an array of four numbers. No areas give an empty array.
qjs::Value makeColourAreasValue(Orvek::Scripting& scripting, const std::vector<PirnUiTextColourArea>& areas) {
    qjs::Context& context = scripting.getContext();
    qjs::Value list = context.newArray();
    std::uint32_t index = 0;
    for (const PirnUiTextColourArea& area : areas) {
        qjs::Value object = context.newObject();
        object.set("id", area.id);
        // Converted to double, which holds each index that addColourArea accepts exactly, as these
        // go no higher than 32 bits.
        object.set("start", static_cast<double>(area.start));
        object.set("end", static_cast<double>(area.end));
        qjs::Value colour = context.newArray();
        colour.set(0u, static_cast<double>(area.colour.x));
        colour.set(1u, static_cast<double>(area.colour.y));
        colour.set(2u, static_cast<double>(area.colour.z));
        colour.set(3u, static_cast<double>(area.colour.w));
        object.set("colour", colour);
        list.set(index++, object);
    }
    return list;
}

void registerUiTextBindings(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    qjs::Context& context = scripting.getContext();

    module.function("setTextString", [s](std::uint32_t window, std::int32_t element, std::string value) {
        return textCall(*s, window, element, [value = std::move(value)](Text& text) {
            // An unchanged string is not set again, which spares the text the work of setString
            // when a script sends the same value repeatedly. textCall still marks the layout
            // dirty.
            if (text.getString() != value) text.setString(value);
        });
    });
    module.function("setTextSize", [s](std::uint32_t window, std::int32_t element, double size) {
        // Checked before queueing, so a refused size reaches neither the text nor a glyph atlas.
        const std::uint32_t value = Velmoradin::Scripting::checkedTextSize(size);
        return textCall(*s, window, element, [value](Text& text) { text.setCharacterSize(value); });
    });
    module.function("setTextLetterSpacing", [s](std::uint32_t window, std::int32_t element, double spacing) {
        const auto value = static_cast<float>(requireFinite(spacing, "Letter spacing"));
        return textCall(*s, window, element, [value](Text& text) { text.setLetterSpacing(value); });
    });
    module.function("setTextLineSpacing", [s](std::uint32_t window, std::int32_t element, double spacing) {
        const auto value = static_cast<float>(requireFinite(spacing, "Line spacing"));
        return textCall(*s, window, element, [value](Text& text) { text.setLineSpacing(value); });
    });
    addWithAlias(context, module, "setTextColour", "setTextColor",
                 [s](std::uint32_t window, std::int32_t element, qjs::Value value) {
                     const glm::vec4 colour = requireColour(value);
                     return textCall(*s, window, element, [colour](Text& text) { text.setFillColor(colour); });
                 });
    addWithAlias(context, module, "addColourArea", "addColorArea",
                 [s](std::uint32_t window, std::int32_t element, double start, double end, qjs::Value value) {
                     // The indices come in as doubles so that fractions, negatives and NaN can
                     // still be seen here; an integer parameter would have converted them before
                     // any check.
                     const double first = colourAreaIndex(start);
                     const double last = colourAreaIndex(end);
                     // The range must hold at least one position: 2 to 5 passes, 3 to 3 and 5 to 2
                     // throw. This is tested before the colour, so with both wrong the script
                     // hears about the indices.
                     if (first < 0.0 || last < 0.0 || !(first < last))
                         throwRangeError(value.context(), ColourAreaIndices);
                     const glm::vec4 colour = requireColour(value);
                     const auto begin = static_cast<unsigned long>(first);
                     const auto stop = static_cast<unsigned long>(last);
                     // Does not use textCall, because the promise has to resolve with the value
                     // that text.addColourArea returns. The layout is not marked dirty either, as
                     // a colour leaves the text's size alone.
                     return s->enqueueAsyncProcessTask([window, element, begin, stop, colour] {
                         Element* target = findElement(window, element);
                         Text* text = target ? textOf(*target) : nullptr;
                         if (!text) return AsyncResult::failure(NotText);
                         return AsyncResult::success(text->addColourArea(begin, stop, colour));
                     });
                 });
    addWithAlias(context, module, "listColourAreas", "listColorAreas", [s](std::uint32_t window, std::int32_t element) {
        // Shared by the two callbacks below: the first copies the areas into plain records, the
        // second turns the records into script values. The shared pointer keeps the vector alive
        // until both are done.
        auto areas = std::make_shared<std::vector<PirnUiTextColourArea>>();
        return s->enqueueAsyncProcessTask(
            [window, element, areas] {
                Element* target = findElement(window, element);
                Text* text = target ? textOf(*target) : nullptr;
                if (!text) return AsyncResult::failure(NotText);
                try {
                    // Reserving first puts the vector's one allocation up front, so the push_backs
                    // do not have to grow it. Running out of memory becomes a rejection and does
                    // not escape from the task.
                    areas->reserve(text->getColourAreas().size());
                    for (const Text::ColourArea& area : text->getColourAreas()) {
                        PirnUiTextColourArea record{};
                        record.id = area.id;
                        record.start = area.begin;
                        record.end = area.end;
                        record.colour = {area.colour.r, area.colour.g, area.colour.b, area.colour.a};
                        areas->push_back(record);
                    }
                } catch (const std::bad_alloc&) {
                    return AsyncResult::failure(ListFailed);
                }
                return AsyncResult::success();
            },
            [areas](Orvek::Scripting& target, const AsyncResult&) { return makeColourAreasValue(target, *areas); });
    });
    addWithAlias(context, module, "deleteColourArea", "deleteColorArea",
                 [s](std::uint32_t window, std::int32_t element, std::uint32_t id) {
                     // False covers a missing text as well as an id that deleteColourArea does not
                     // accept, so a script can delete the same area twice without a rejection.
                     return softCall(*s, window, element, [id](Orvek::UserInterface&, Element& e) {
                         Text* text = textOf(e);
                         return text && text->deleteColourArea(id);
                     });
                 });
    module.function("setTextFont", [s](std::uint32_t window, std::int32_t element, std::string path) {
        // The name is checked in the script's call, before the queueing, and the task works with
        // the string returned here.
        path = Velmoradin::Scripting::checkedFontName(std::move(path), "UI.setTextFont");
        return softCall(*s, window, element,
                        [window, element, path = std::move(path)](Orvek::UserInterface&, Element& e) {
                            Text* text = textOf(e);
                            if (!text) return false;
                            Orvek::Window* target = findWindow(window);
                            std::shared_ptr<vkr::Font> font;
                            if (target && target->renderer) font = target->renderer->share_font(path, false);
                            // A missing window or renderer ends here too, as `font` then stays
                            // null. Returning before setFont leaves the text with whatever font it
                            // had, and the promise resolves false.
                            if (!font) {
                                Logger::error("[orvek] text element " + std::to_string(element) +
                                              " left without a font: '" + escapeControlCharacters(shortenedForMessage(path)) + "'");
                                return false;
                            }
                            text->setFont(font);
                            // Set by hand because this binding does not go through textCall;
                            // another font changes the glyph sizes, so the layout has to be worked
                            // out again.
                            e.layoutDirty = true;
                            return true;
                        });
    });
    // Registers a setter that takes a word. `table` is captured by reference, which holds only
    // because the tables are constants at namespace scope; a local table would be gone by the time
    // a script calls the function.
    const auto wordSetter = [&](const char* name, const auto& table, auto apply) {
        module.function(name, [s, &table, apply](std::uint32_t window, std::int32_t element, std::string word) {
            const std::int32_t value = matchWord(word, table);
            return textCall(*s, window, element, [value, apply](Text& text) { apply(text, value); });
        });
    };
    wordSetter("setTextJustify", JustifyWords,
               [](Text& text, std::int32_t v) { text.setJustify(static_cast<Text::Justify>(v)); });
    wordSetter("setTextVerticalAlign", VerticalAlignWords,
               [](Text& text, std::int32_t v) { text.setVerticalAlign(static_cast<Text::VerticalAlign>(v)); });
    wordSetter("setTextLayoutMode", LayoutModeWords,
               [](Text& text, std::int32_t v) { text.setLayoutMode(static_cast<Text::LayoutMode>(v)); });
    wordSetter("setTextMetricsBasis", MetricsBasisWords,
               [](Text& text, std::int32_t v) { text.setMetricsBasis(static_cast<Text::MetricsBasis>(v)); });
    module.function("setTextAabb", [s](std::uint32_t window, std::int32_t element, qjs::Value box) {
        // The box is read and its corners checked before queueing. These bounds stay on the text
        // until clearTextAabb removes them or another box replaces them.
        const AABB bounds = fromRecord(readBox(box));
        return textCall(*s, window, element, [bounds](Text& text) { text.setLayoutBounds(bounds); });
    });
    module.function("clearTextAabb", [s](std::uint32_t window, std::int32_t element) {
        return textCall(*s, window, element, [](Text& text) { text.clearLayoutBounds(); });
    });
}

}  // namespace Module::UserInterfaceInternal
