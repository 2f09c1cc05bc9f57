#include "core/render/decode/svg_guard.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

namespace core::render::image::detail {

namespace {

constexpr int kMaxReferenceDepth = 512;

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Weights: elements drawn under a node with references expanded, memoised per node; a node met
// again while its own weight is being computed is a cycle.
class Expansion {
public:
    void collectIds(xmlNode* node) {
        for (xmlNode* n = node; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) {
                if (xmlChar* id = xmlGetProp(n, reinterpret_cast<const xmlChar*>("id"))) {
                    ids_.emplace(reinterpret_cast<const char*>(id), n);
                    xmlFree(id);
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
            if (xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"))) {
                std::string_view target(reinterpret_cast<const char*>(href));
                long referenced = 0;
                if (target.starts_with('#')) {
                    auto found = ids_.find(std::string(target.substr(1)));
                    if (found != ids_.end()) referenced = weight(found->second, depth + 1);
                }
                xmlFree(href);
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
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(svg.data(), static_cast<int>(std::min<std::size_t>(svg.size(), 0x7fffffff)), nullptr, nullptr, options));
    if (!doc) return true;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return true;
    Expansion expansion;
    expansion.collectIds(root);
    return expansion.weight(root, 0) >= 0;
}

}  // namespace core::render::image::detail
