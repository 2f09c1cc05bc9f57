#include "core/render/decode/svg_guard.h"

#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/util/opened_libraries.h"
#include "core/util/shared_library.h"

// xmlFree is then a variable holding the function, bound below by its address.
#ifdef LIBXML_THREAD_ALLOC_ENABLED
#error "libxml2 with per-thread allocation hooks: xmlFree is a function call there"
#endif

namespace core::render::image::detail {

namespace {

constexpr int kMaxReferenceDepth = 512;

// The libxml2 functions this check calls, from the library opened at the first SVG: like librsvg,
// which depends on it, it is not loaded at start-up. The headers give the prototypes.
struct XmlParser {
    decltype(&xmlReadMemory) readMemory = nullptr;
    decltype(&xmlDocGetRootElement) docGetRootElement = nullptr;
    decltype(&xmlGetProp) getProp = nullptr;
    decltype(&xmlFreeDoc) freeDoc = nullptr;
    const xmlFreeFunc* freeFunction = nullptr;  // the library's `xmlFree` variable

    void free(void* memory) const { (*freeFunction)(memory); }
};

// Opened by the first check of the process (thread-safe) and kept; null for good when libxml2 or
// one of its functions is missing.
const XmlParser* xmlParser() {
    static const auto& parser = *new core::util::BoundLibrary<XmlParser>(core::util::bindLibrary<XmlParser>(
        core::util::kXmlLibrary, [](core::util::SharedLibrary& library, XmlParser& api) {
            using core::util::bindSymbol;
            return bindSymbol(library, api.readMemory, "xmlReadMemory") &&
                   bindSymbol(library, api.docGetRootElement, "xmlDocGetRootElement") &&
                   bindSymbol(library, api.getProp, "xmlGetProp") && bindSymbol(library, api.freeDoc, "xmlFreeDoc") &&
                   (api.freeFunction = static_cast<const xmlFreeFunc*>(core::util::findSymbol(library, "xmlFree"))) != nullptr;
        }));
    return parser.api.get();
}

// Weights: elements drawn under a node with references expanded, memoised per node; a node met
// again while its own weight is being computed is a cycle.
class Expansion {
public:
    explicit Expansion(const XmlParser& api) : api_(api) {}

    void collectIds(xmlNode* node) {
        for (xmlNode* n = node; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) {
                if (xmlChar* id = api_.getProp(n, reinterpret_cast<const xmlChar*>("id"))) {
                    ids_.emplace(reinterpret_cast<const char*>(id), n);
                    api_.free(id);
                }
            }
            if (n->type == XML_ELEMENT_NODE || n->type == XML_ENTITY_REF_NODE) {
                if (visitedForIds_.insert({n, 0}).second) collectIds(n->children);
            }
        }
    }

    // Weight of `node`, or -1 when over the limit or cyclic.
    long weight(xmlNode* node, int depth) {
        if (depth > kMaxReferenceDepth) return -1;
        auto [it, fresh] = memo_.try_emplace(node, kInProgress);
        if (!fresh) return it->second == kInProgress ? -1 : it->second;
        long total = node->type == XML_ELEMENT_NODE ? 1 : 0;
        if (node->type == XML_ELEMENT_NODE && node->name != nullptr &&
            std::string_view(reinterpret_cast<const char*>(node->name)) == "use") {
            if (xmlChar* href = api_.getProp(node, reinterpret_cast<const xmlChar*>("href"))) {
                std::string_view target(reinterpret_cast<const char*>(href));
                long referenced = 0;
                if (target.starts_with('#')) {
                    auto found = ids_.find(std::string(target.substr(1)));
                    if (found != ids_.end()) referenced = weight(found->second, depth + 1);
                }
                api_.free(href);
                if (referenced < 0) return fail(node);
                total += referenced;
            }
        }
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE && child->type != XML_ENTITY_REF_NODE) continue;
            const long w = weight(child, depth + 1);
            if (w < 0) return fail(node);
            total += w;
            if (total > kMaxSvgExpandedElements) return fail(node);
        }
        memo_[node] = total;
        return total;
    }

private:
    static constexpr long kInProgress = -2;
    long fail(xmlNode* node) {
        memo_[node] = -1;
        return -1;
    }

    const XmlParser& api_;
    std::unordered_map<std::string, xmlNode*> ids_;
    std::unordered_map<xmlNode*, long> memo_;
    std::unordered_map<xmlNode*, int> visitedForIds_;
};

}  // namespace

bool svgExpansionWithinLimit(std::string_view svg) {
    // No XML_PARSE_NOENT or DTDLOAD: external entities stay unloaded; internal ones appear as
    // reference nodes over their parsed content. No XML_PARSE_HUGE: libxml2's depth and
    // amplification limits stay on.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    // Without libxml2 nothing can be checked, so nothing is let through (librsvg, which needs it,
    // could not draw it anyway).
    const XmlParser* parser = xmlParser();
    if (parser == nullptr) return false;
    const XmlParser& api = *parser;
    const auto freeDoc = [&api](xmlDoc* doc) { api.freeDoc(doc); };
    std::unique_ptr<xmlDoc, decltype(freeDoc)> doc(
        api.readMemory(svg.data(), static_cast<int>(std::min<std::size_t>(svg.size(), 0x7fffffff)), nullptr, nullptr, options),
        freeDoc);
    if (!doc) return true;
    xmlNode* root = api.docGetRootElement(doc.get());
    if (root == nullptr) return true;
    Expansion expansion(api);
    expansion.collectIds(root);
    return expansion.weight(root, 0) >= 0;
}

}  // namespace core::render::image::detail
