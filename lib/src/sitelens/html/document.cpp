// Parsing with myhtml and owning the tree. Each tree has a parser instance of its own in
// single-threaded mode (the default mode starts parser threads, and an instance keeps a list of
// its trees that is not safe to share between threads). A fresh instance and tree cost far more
// than the parse of a typical page (their memory is faulted in anew), so trees of finished
// documents are cleaned and kept in a small shared pool for the next parse.
#include "sitelens/html/document.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <myhtml/myhtml.h>
#include <myhtml/callback.h>
#include <myhtml/tree.h>

#include "sitelens/html/node_access.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::html {

struct Document::Tree {
    myhtml_t* parser = nullptr;
    myhtml_tree_t* tree = nullptr;
    std::size_t parsed_bytes = 0;

    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (tree != nullptr) myhtml_tree_destroy(tree);
        if (parser != nullptr) myhtml_destroy(parser);
    }
};

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Raw text as the tokenizer hands it over: line breaks normalised to LF.
std::string normalised_raw_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            out += raw[i];
            continue;
        }
        out += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
    return out;
}

// The elements whose content the tokenizer reads as raw text, where no character reference is
// decoded. Script text comes out right and <plaintext> cannot hold an end tag, so they are left out.
bool is_raw_text_element(const myhtml_tree_node_t* node) {
    if (node->ns != MyHTML_NAMESPACE_HTML) return false;
    switch (node->tag_id) {
    case MyHTML_TAG_STYLE:
    case MyHTML_TAG_XMP:
    case MyHTML_TAG_IFRAME:
    case MyHTML_TAG_NOEMBED:
    case MyHTML_TAG_NOFRAMES:
    case MyHTML_TAG_NOSCRIPT:
        return true;
    default:
        return false;
    }
}

void collect_raw_text_elements(myhtml_tree_t*, myhtml_tree_node_t* node, void* context) {
    if (is_raw_text_element(node)) static_cast<std::vector<myhtml_tree_node_t*>*>(context)->push_back(node);
}

// myhtml decodes character references in raw text that holds an end tag of another element
// ("<style>a::after{content:'&amp;'}</b></style>" comes out with "&"). Such text is taken from
// the source again, with the tokenizer's line-break rule applied.
void restore_raw_text(const std::vector<myhtml_tree_node_t*>& elements, std::string_view source) {
    for (myhtml_tree_node_t* element : elements) {
        myhtml_tree_node_t* text = element->child;
        if (text == nullptr || text->next != nullptr || text->tag_id != MyHTML_TAG__TEXT) continue;
        const myhtml_position_t raw = myhtml_node_raw_position(text);
        if (raw.begin > source.size() || raw.length > source.size() - raw.begin) continue;
        const std::string wanted = normalised_raw_text(source.substr(raw.begin, raw.length));
        std::size_t length = 0;
        const char* current = myhtml_node_text(text, &length);
        if (current != nullptr && std::string_view(current, length) == wanted) continue;
        if (myhtml_node_text_set(text, wanted.data(), wanted.size(), MyENCODING_UTF_8) == nullptr) throw std::bad_alloc();
    }
}

// A cleaned tree keeps the memory its largest document needed; one that held a big document
// is not kept. The pool holds about one tree per thread that parses at the same time.
constexpr std::size_t RECYCLE_MAX_BYTES = 1 << 20;

std::size_t pool_capacity() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

std::mutex& pool_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A document that ends inside a start or end tag ("...<img src=a.png alt") loses that tag under
// the HTML5 rules. myhtml instead turns an unfinished tag name into text, copying between
// overlapping memory when it merges that text, or builds an element from an unfinished
// attribute list; so such a tail is cut off before parsing. (Inside a script or a comment that
// ends the document unclosed, the tail would have been text; such a page is cut off anyway.)
std::string_view without_unfinished_tag(std::string_view html) {
    const std::size_t open = html.rfind('<');
    if (open == std::string_view::npos) return html;
    std::size_t name = open + 1;
    if (name < html.size() && html[name] == '/') ++name;
    if (name >= html.size()) return html;
    const char first = html[name];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return html;
    if (html.find('>', name) != std::string_view::npos) return html;
    return html.substr(0, open);
}

}  // namespace

std::vector<std::unique_ptr<Document::Tree>>& Document::spare_trees() {
    // Never destroyed: documents may be released while static objects are torn down.
    static auto* spare = new std::vector<std::unique_ptr<Tree>>();
    return *spare;
}

std::unique_ptr<Document::Tree> Document::take_tree() {
    {
        const std::lock_guard lock(pool_mutex());
        auto& spare = spare_trees();
        if (!spare.empty()) {
            auto tree = std::move(spare.back());
            spare.pop_back();
            return tree;
        }
    }
    // myhtml fails only when it cannot allocate.
    auto owned = std::make_unique<Tree>();
    owned->parser = myhtml_create();
    if (owned->parser == nullptr) throw std::bad_alloc();
    if (myhtml_init(owned->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
        myhtml_destroy(owned->parser);
        owned->parser = nullptr;
        throw std::bad_alloc();
    }
    owned->tree = myhtml_tree_create();
    if (owned->tree == nullptr) throw std::bad_alloc();
    if (myhtml_tree_init(owned->tree, owned->parser) != MyHTML_STATUS_OK) {
        myhtml_tree_destroy(owned->tree);
        owned->tree = nullptr;
        throw std::bad_alloc();
    }
    return owned;
}

void Document::recycle(std::unique_ptr<Tree> tree) {
    if (!tree || tree->parsed_bytes > RECYCLE_MAX_BYTES) return;
    myhtml_tree_clean(tree->tree);
    tree->parsed_bytes = 0;
    const std::lock_guard lock(pool_mutex());
    auto& spare = spare_trees();
    if (spare.size() < pool_capacity()) spare.push_back(std::move(tree));
}

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        recycle(std::move(tree_));
        tree_ = std::move(other.tree_);
    }
    return *this;
}

Document::~Document() { recycle(std::move(tree_)); }

Document Document::parse(std::string_view html) {
    if (html.substr(0, BOM.size()) == BOM) html.remove_prefix(BOM.size());
    std::string repaired;
    if (!utf8::is_valid(html)) {
        repaired = utf8::decode_lossy(html);
        html = repaired;
    }
    // myhtml garbles text that holds several NUL characters ("\0\0ab\0c" comes out as "abab"),
    // even producing invalid UTF-8. NUL has no place in a page; the HTML5 rules drop it from text
    // (elsewhere they turn it into U+FFFD), so it is dropped everywhere before parsing.
    if (html.find('\0') != std::string_view::npos) {
        std::string without_nul;
        without_nul.reserve(html.size());
        for (const char c : html) {
            if (c != '\0') without_nul += c;
        }
        repaired = std::move(without_nul);
        html = repaired;
    }

    // White space before anything else is ignored by HTML5; myhtml skips it in a way that later
    // makes it copy between overlapping memory when it merges two runs of text.
    html.remove_prefix(std::min(html.find_first_not_of(" \t\n\f\r"), html.size()));
    html = without_unfinished_tag(html);
    // myhtml makes an element of the text before a '<' that ends the input ("<p>y<" gives an
    // element named "y<"); HTML5 reads that '<' as text, which "&lt;" spells the same way.
    if (!html.empty() && html.back() == '<') {
        const std::size_t kept = html.find_last_not_of('<') + 1;  // npos + 1 == 0
        std::string escaped(html.substr(0, kept));
        for (std::size_t i = kept; i < html.size(); ++i) escaped += "&lt;";
        repaired = std::move(escaped);
        html = repaired;
    }

    auto owned = take_tree();
    owned->parsed_bytes = html.size();
    myhtml_tree_t* tree = owned->tree;
    tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);

    std::vector<myhtml_tree_node_t*> raw_text_elements;
    myhtml_callback_tree_node_insert_set(tree, collect_raw_text_elements, &raw_text_elements);
    const char* data = html.empty() ? "" : html.data();
    if (myhtml_parse(tree, MyENCODING_UTF_8, data, html.size()) != MyHTML_STATUS_OK) throw std::bad_alloc();
    myhtml_callback_tree_node_insert_set(tree, nullptr, nullptr);
    restore_raw_text(raw_text_elements, html);

    if (myhtml_tree_get_node_html(tree) == nullptr) throw std::bad_alloc();
    return Document(std::move(owned));
}

Node Document::node() const { return NodeAccess::node(myhtml_tree_get_document(tree_->tree)); }

Element Document::root() const { return NodeAccess::element(myhtml_tree_get_node_html(tree_->tree)); }

std::vector<Element> Document::select(const Selector& selector) const {
    return select_in(node(), selector, std::numeric_limits<std::size_t>::max());
}

std::optional<Element> Document::select_first(const Selector& selector) const {
    auto found = select_in(node(), selector, 1);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::string Document::html_serialize() const {
    std::string out;
    // The text comes out about as long as it went in; growing a long string step by step costs
    // more than the serialisation itself.
    out.reserve(tree_->parsed_bytes + tree_->parsed_bytes / 8 + 64);
    serialize_children(node(), out);
    return out;
}

}  // namespace sitelens::html
