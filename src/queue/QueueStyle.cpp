/*
 * Supplies the queue's shared colours, images and fonts. The colours are function-local statics,
 * built on the first call and returned by reference from then on. The two lookups treat failure
 * differently: a missing image ends the process, while a missing font falls back to the system
 * font.
 */
#include "queue/QueueStyle.h"

#include "platform/foundation/Error.h"
#include "views/HexColor.h"
#include "platform/foundation/TextCase.h"


namespace quoravel::queue {

using namespace platform::ui;

const Color& alertRed() {
    static const Color colour = views::HexColor::literal("#e2584e");
    return colour;
}

const Color& slateBlue() {
    static const Color colour = views::HexColor::literal("#34495e");
    return colour;
}

const Color& plainWhite() {
    static const Color colour = views::HexColor::literal("#FFFFFF");
    return colour;
}

std::shared_ptr<const Image> requiredImage(const std::string& name) {
    auto image = Image::named(name);
    if (!image)
        platform::fatalError("The image asset \"" + name + "\" is missing");
    return image;
}

Font namedFont(const std::string& name, double size) {
    if (auto font = Font::named(name, size))
        return *font;
    return Font::systemFont(size);
}

std::string upperCased(std::string_view text) {
    return platform::uppercased(text);
}

} // namespace quoravel::queue
