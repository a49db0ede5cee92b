// Parsing with myhtml and owning the tree. Each tree has a parser instance of its own in
// single-threaded mode (the default mode starts parser threads, and an instance keeps a list of
// its trees that is not safe to share between threads). A fresh instance and tree cost far more
// than the parse of a typical page (their memory is faulted in anew), so trees of finished
// documents are kept in a small shared pool and cleaned by the next parse that takes one.
#include "sitelens/html/document.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include <myhtml/myhtml.h>
#include <myhtml/callback.h>
#include <myhtml/tag.h>
#include <myhtml/tokenizer.h>
#include <myhtml/tree.h>
#include <mycore/mystring.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include "sitelens/html/element_index.h"
#include "sitelens/html/node_access.h"
#include "sitelens/html/tokenizer_steps.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/utf8.h"

// The library's tokenizer steps that read tag names: exported, though its headers do not declare them.
extern "C" {
std::size_t myhtml_tokenizer_state_tag_name(myhtml_tree_t*, myhtml_token_node_t*, const char*, std::size_t, std::size_t);
std::size_t myhtml_tokenizer_state_rcdata_end_tag_name(myhtml_tree_t*, myhtml_token_node_t*, const char*, std::size_t,
                                                       std::size_t);
std::size_t myhtml_tokenizer_state_rawtext_end_tag_name(myhtml_tree_t*, myhtml_token_node_t*, const char*, std::size_t,
                                                        std::size_t);
}

namespace sitelens::html {

struct Document::Tree {
    myhtml_t* parser = nullptr;
    myhtml_tree_t* tree = nullptr;
    std::size_t parsed_bytes = 0;
    // Whether the document held more distinct element names than a tree keeps.
    bool names_bounded = false;
    // The largest text this tree has parsed, which its memory is sized for.
    std::size_t capacity_bytes = 0;
    // The element index of the parsed document, made by the first reader that asks for it. Kept
    // with the tree when it is reused, and built again in the same memory.
    std::mutex index_mutex;
    std::atomic<const ElementIndex*> built_index{nullptr};
    std::unique_ptr<ElementIndex> index;

    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        index.reset();
        if (tree != nullptr) myhtml_tree_destroy(tree);
        if (parser != nullptr) myhtml_destroy(parser);
    }

    const ElementIndex& element_index() {
        if (const ElementIndex* built = built_index.load(std::memory_order_acquire)) return *built;
        const std::lock_guard lock(index_mutex);
        if (const ElementIndex* built = built_index.load(std::memory_order_relaxed)) return *built;
        const Node document = NodeAccess::node(myhtml_tree_get_document(tree));
        if (index) {
            index->rebuild(document);
        } else {
            index = std::make_unique<ElementIndex>(document);
        }
        built_index.store(index.get(), std::memory_order_release);
        return *index;
    }

    // Forgets the index of the document this tree held; its memory stays for the next one.
    void drop_index() { built_index.store(nullptr, std::memory_order_relaxed); }
};

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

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

// myhtml decodes character references in raw text that holds an end tag of another element
// ("<style>a::after{content:'&amp;'}</b></style>" comes out with "&"). Such text is taken from
// the source again (its line breaks are already normalised).
void restore_raw_text(const std::vector<myhtml_tree_node_t*>& elements, std::string_view source) {
    for (myhtml_tree_node_t* element : elements) {
        myhtml_tree_node_t* text = element->child;
        if (text == nullptr || text->next != nullptr || text->tag_id != MyHTML_TAG__TEXT) continue;
        const myhtml_position_t raw = myhtml_node_raw_position(text);
        if (raw.begin > source.size() || raw.length > source.size() - raw.begin) continue;
        const std::string_view wanted = source.substr(raw.begin, raw.length);
        std::size_t length = 0;
        const char* current = myhtml_node_text(text, &length);
        if (current != nullptr && std::string_view(current, length) == wanted) continue;
        if (myhtml_node_text_set(text, wanted.data(), wanted.size(), MyENCODING_UTF_8) == nullptr) throw std::bad_alloc();
    }
}

// Browsers build trees at most 512 elements deep; deeper elements attach at that depth. myhtml
// has no such bound, and several of its steps search the whole stack of open elements, so a page
// of deep nesting parsed in quadratic time. Before a start tag at the bound, the deepest open
// element is closed, so the new element takes its place at that depth (holding its own text,
// with what is deeper again beside it), and the end tags of elements closed this way, when they
// come, are dropped instead of closing an ancestor.
constexpr std::size_t MAX_DEPTH = 512;

struct DepthBound {
    // Tags of the elements closed for depth, innermost last, and the element they were opened in.
    std::vector<myhtml_tag_id_t> closed;
    myhtml_tree_node_t* parent = nullptr;
};

bool is_formatting_element(myhtml_tag_id_t tag) {
    switch (tag) {
    case MyHTML_TAG_A: case MyHTML_TAG_B: case MyHTML_TAG_BIG: case MyHTML_TAG_CODE: case MyHTML_TAG_EM:
    case MyHTML_TAG_FONT: case MyHTML_TAG_I: case MyHTML_TAG_NOBR: case MyHTML_TAG_S: case MyHTML_TAG_SMALL:
    case MyHTML_TAG_STRIKE: case MyHTML_TAG_STRONG: case MyHTML_TAG_TT: case MyHTML_TAG_U:
        return true;
    default:
        return false;
    }
}

// Elements that put a marker into the list of active formatting elements when opened.
bool is_marker_element(myhtml_tag_id_t tag) {
    switch (tag) {
    case MyHTML_TAG_APPLET: case MyHTML_TAG_OBJECT: case MyHTML_TAG_MARQUEE: case MyHTML_TAG_TEMPLATE:
    case MyHTML_TAG_TD: case MyHTML_TAG_TH: case MyHTML_TAG_CAPTION:
        return true;
    default:
        return false;
    }
}

// Elements whose closing changes the insertion mode.
bool sets_insertion_mode(myhtml_tag_id_t tag) {
    switch (tag) {
    case MyHTML_TAG_TABLE: case MyHTML_TAG_CAPTION: case MyHTML_TAG_COLGROUP: case MyHTML_TAG_TBODY:
    case MyHTML_TAG_THEAD: case MyHTML_TAG_TFOOT: case MyHTML_TAG_TR: case MyHTML_TAG_TD: case MyHTML_TAG_TH:
    case MyHTML_TAG_SELECT: case MyHTML_TAG_TEMPLATE: case MyHTML_TAG_FRAMESET: case MyHTML_TAG_HEAD:
        return true;
    default:
        return false;
    }
}

// Closes one element the way closing it by its end tag would leave the builder's lists.
void close_too_deep(myhtml_tree_t* tree, myhtml_tree_node_t* node) {
    if (node->ns == MyHTML_NAMESPACE_HTML) {
        if (is_formatting_element(node->tag_id)) myhtml_tree_active_formatting_remove(tree, node);
        if (is_marker_element(node->tag_id)) myhtml_tree_active_formatting_up_to_last_marker(tree);
        if (node->tag_id == MyHTML_TAG_TEMPLATE && myhtml_tree_template_insertion_length(tree) > 0) {
            myhtml_tree_template_insertion_pop(tree);
        }
        if (node == tree->node_form) tree->node_form = nullptr;
    }
    myhtml_tree_open_elements_pop(tree);
}

// The list of active formatting elements names the formatting elements that text reopens after a
// block closed them ("<p><b>x<p>y" puts y in a <b> of its own). HTML5 keeps at most three entries
// alike in tag and attributes, but any number of different ones, so a page of "<b id=N><p>x"
// reopened every earlier <b> before each text: a tree quadratic in the page. The list keeps three
// entries after its last marker, the oldest dropped first as HTML5 drops the oldest of four alike,
// so text reopens at most three elements: the innermost formatting (a link, bold, italics) that
// ordinary misnesting leaves open, which is what shows.
//
// A reopened element is a copy of its start tag, attributes and all, so one element with a long
// attribute list, reopened by each of many short blocks after it, still made the page quadratic.
// Each formatting element the builder inserts from an earlier token (a reopened copy, or one that
// a misnested end tag copies or moves) spends its start tag's length from a budget of four times
// the page's size and 1 MiB, and the list keeps no more entries than what is left can copy. A page
// of "<b id=N><p>x" spends about twice its size, an ordinary page far less.
constexpr std::size_t MAX_FORMATTING = 3;
constexpr std::size_t COPY_BUDGET_PER_BYTE = 4;
constexpr std::size_t COPY_BUDGET_FLOOR = 1 << 20;

struct FormattingBound {
    // The token the builder takes now: elements made from others are copies.
    const myhtml_token_node_t* token = nullptr;
    std::size_t copy_budget = 0;
};

std::size_t start_tag_bytes(const myhtml_tree_node_t* element) {
    return element->token != nullptr ? element->token->element_length : 0;
}

void bound_formatting(myhtml_tree_t* tree, const FormattingBound& bound) {
    const myhtml_tree_list_t* list = tree->active_formatting;
    // Entries from `kept` on stay: the newest, as many as the bounds allow.
    std::size_t kept = list->length;
    std::size_t bytes = 0;
    while (kept > 0 && list->length - kept < MAX_FORMATTING) {
        myhtml_tree_node_t* entry = list->list[kept - 1];
        if (myhtml_tree_active_formatting_is_marker(tree, entry)) break;
        bytes += start_tag_bytes(entry);
        if (bytes > bound.copy_budget) break;
        --kept;
    }
    std::size_t first = kept;
    while (first > 0 && !myhtml_tree_active_formatting_is_marker(tree, list->list[first - 1])) --first;
    for (std::size_t dropped = kept - first; dropped > 0; --dropped) myhtml_tree_active_formatting_remove_by_index(tree, first);
}

// myhtml keeps every element name it does not know (custom elements, misspelt tags) in one table
// per tree, looked up by walking every name of the same length, and the table corrupts the heap
// past 131,072 names: a page of distinct names ("<x-1><x-2>...") took time quadratic in its size
// and from 1.2 MB ended the process. The tokenizer's steps that read a tag name are replaced:
// names are looked up in a hash table of our own, at most MAX_ELEMENT_NAMES enter the library's
// table, and each further new name becomes the stand-in name. What the tokenizer does after the
// name is left to the library's own steps.
struct ElementNames {
    // Every name this parse added to the library's table, viewed in the table's own memory.
    std::unordered_map<std::string_view, myhtml_tag_id_t> ids;
    std::string lowered;
    myhtml_tag_id_t stand_in = MyHTML_TAG__UNDEF;
    bool bounded = false;
};

// What the builder's callbacks keep while one document is parsed.
struct Building {
    std::vector<myhtml_tree_node_t*> raw_text_elements;
    DepthBound depth;
    FormattingBound formatting;
    ElementNames names;
    // Memory ran out in a step of ours, which stopped the parse.
    bool out_of_memory = false;
};

myhtml_tag_id_t add_element_name(myhtml_tree_t* tree, ElementNames& names, std::string_view lowered) {
    // As the library adds a name it meets: an ordinary element of no special kind, parsed as data.
    const myhtml_tag_id_t id = myhtml_tag_add(tree->tags, lowered.data(), lowered.size(), MyHTML_TOKENIZER_STATE_DATA, true);
    myhtml_tag_set_category(tree->tags, id, MyHTML_NAMESPACE_HTML, MyHTML_TAG_CATEGORIES_ORDINARY);
    const myhtml_tag_context_t* added = myhtml_tag_get_by_id(tree->tags, id);
    names.ids.emplace(std::string_view(added->name, added->name_length), id);
    return id;
}

// The tag of an element name, as the library would give it, within the bound.
myhtml_tag_id_t element_name_id(myhtml_tree_t* tree, ElementNames& names, std::string_view name) {
    if (const myhtml_tag_context_t* known = myhtml_tag_static_search(name.data(), name.size())) return known->id;
    std::string& lowered = names.lowered;
    lowered.assign(name);
    for (char& c : lowered) c = ascii::to_lower(c);
    if (const auto found = names.ids.find(lowered); found != names.ids.end()) return found->second;
    if (names.ids.size() < Document::MAX_ELEMENT_NAMES) return add_element_name(tree, names, lowered);
    names.bounded = true;
    if (names.stand_in == MyHTML_TAG__UNDEF) {
        const auto used = names.ids.find(Document::STAND_IN_NAME);
        names.stand_in = used != names.ids.end() ? used->second : add_element_name(tree, names, Document::STAND_IN_NAME);
    }
    return names.stand_in;
}

// The characters that end a tag name, as the library reads them: white space, '/' and '>'.
bool ends_tag_name(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r' || c == '/' || c == '>'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parse under way: the builder's callbacks carry it.
Building* building_of(myhtml_tree_t* tree) { return static_cast<Building*>(tree->callback_after_token_ctx); }

// Reads the name of a start or end tag, from its first letter. The library ends the name in one of
// three ways; a name cut by the end of the text is left to it.
std::size_t read_tag_name(myhtml_tree_t* tree, myhtml_token_node_t* token, const char* html, std::size_t offset,
                          std::size_t size) {
    Building* building = building_of(tree);
    std::size_t end = offset;
    while (end < size && !ends_tag_name(html[end])) ++end;
    if (building == nullptr || end == size || token->raw_begin != tree->global_offset + offset) {
        return myhtml_tokenizer_state_tag_name(tree, token, html, offset, size);
    }
    try {
        token->tag_id = element_name_id(tree, building->names, std::string_view(html + offset, end - offset));
    } catch (const std::bad_alloc&) {
        // The library's own way to stop a parse when memory runs out.
        building->out_of_memory = true;
        myhtml_tokenizer_state_set(tree) = MyHTML_TOKENIZER_STATE_PARSE_ERROR_STOP;
        return offset;
    }
    token->raw_length = end - offset;
    switch (html[end]) {
    case '/':
        myhtml_tokenizer_state_set(tree) = MyHTML_TOKENIZER_STATE_SELF_CLOSING_START_TAG;
        return end + 1;
    case '>':
        // The step before an attribute name ends the tag at a '>' as the name's step would.
        myhtml_tokenizer_state_set(tree) = MyHTML_TOKENIZER_STATE_BEFORE_ATTRIBUTE_NAME;
        return end;
    default:
        myhtml_tokenizer_state_set(tree) = MyHTML_TOKENIZER_STATE_BEFORE_ATTRIBUTE_NAME;
        return end + 1;
    }
}

// Inside <title>, <textarea>, <style> and the other elements of raw text, an end tag of a name
// other than the element's own is text. The library looked each such name up, and added it to its
// table, before finding that out; the steps below find it out first and leave it to the library
// only when the name is the element's. Text goes on in the state the library gives it after
// another name.
std::size_t read_end_tag_name_in_text(myhtml_tree_t* tree, myhtml_token_node_t* token, const char* html,
                                      std::size_t offset, std::size_t size, myhtml_tokenizer_state_f library_step) {
    std::size_t end = offset;
    while (end < size && is_ascii_letter(html[end])) ++end;
    // Not a name (a character that no name holds, or the end of the text): the library reads on as text.
    if (end == size || !ends_tag_name(html[end])) return library_step(tree, token, html, offset, size);
    const std::string_view name(html + offset, end - offset);
    if (tree->tmp_tag_id != MyHTML_TAG__UNDEF) {
        const myhtml_tag_context_t* element = myhtml_tag_get_by_id(tree->tags, tree->tmp_tag_id);
        if (element != nullptr && ascii::equals_ignoring_case(std::string_view(element->name, element->name_length), name)) {
            return library_step(tree, token, html, offset, size);
        }
    }
    // The library leaves the token with a tag after another name, and a text that the end of the
    // input then cuts ("<style>a</b>c</") ends with no text: the same comes out here.
    token->tag_id = MyHTML_TAG__TEXT;
    token->raw_length = 0;
    myhtml_tokenizer_state_set(tree) = MyHTML_TOKENIZER_STATE_RCDATA;
    return end + 1;
}

std::size_t read_rcdata_end_tag_name(myhtml_tree_t* tree, myhtml_token_node_t* token, const char* html,
                                     std::size_t offset, std::size_t size) {
    return read_end_tag_name_in_text(tree, token, html, offset, size, myhtml_tokenizer_state_rcdata_end_tag_name);
}

std::size_t read_rawtext_end_tag_name(myhtml_tree_t* tree, myhtml_token_node_t* token, const char* html,
                                      std::size_t offset, std::size_t size) {
    return read_end_tag_name_in_text(tree, token, html, offset, size, myhtml_tokenizer_state_rawtext_end_tag_name);
}

// The file the HTML library was loaded from, which names it in errors.
std::string library_file() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&myhtml_create), &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return "libmodest";
}

void note_inserted(myhtml_tree_t*, myhtml_tree_node_t* node, void* context) {
    auto& building = *static_cast<Building*>(context);
    if (is_raw_text_element(node)) building.raw_text_elements.push_back(node);
    if (node->ns == MyHTML_NAMESPACE_HTML && is_formatting_element(node->tag_id) && node->token != nullptr &&
        node->token != building.formatting.token) {
        std::size_t& budget = building.formatting.copy_budget;
        budget -= std::min(budget, start_tag_bytes(node));
    }
}

// The stack of open elements holds one element per level of depth, <html> first.
void bound_depth(myhtml_tree_t* tree, myhtml_token_node_t* token, DepthBound& bound) {
    myhtml_tree_list_t* open = tree->open_elements;
    // The elements closed for depth are gone once the element they were opened in is.
    if (!bound.closed.empty() && (open->length < MAX_DEPTH - 1 || open->list[MAX_DEPTH - 2] != bound.parent)) {
        bound.closed.clear();
    }
    const bool is_end_tag = (token->type & MyHTML_TOKEN_TYPE_CLOSE) != 0;
    const bool is_start_tag = !is_end_tag && token->tag_id > MyHTML_TAG__DOCTYPE && token->tag_id != MyHTML_TAG__END_OF_FILE;
    // An element opened at the bound (an empty one too) takes the place of the deepest open one.
    const std::size_t keep = is_start_tag ? MAX_DEPTH - 1 : MAX_DEPTH;
    // Raw text (a <style> or <script> at the bound) belongs in its element: it ends by itself.
    if (open->length > keep && tree->insert_mode != MyHTML_INSERTION_MODE_TEXT) {
        bound.parent = open->list[MAX_DEPTH - 2];
        bool reset_mode = tree->insert_mode != MyHTML_INSERTION_MODE_IN_BODY;
        for (std::size_t i = keep; i < open->length; ++i) {
            const myhtml_tree_node_t* node = open->list[i];
            bound.closed.push_back(node->tag_id);
            reset_mode = reset_mode || (node->ns == MyHTML_NAMESPACE_HTML && sets_insertion_mode(node->tag_id));
        }
        while (open->length > keep) close_too_deep(tree, open->list[open->length - 1]);
        if (reset_mode) myhtml_tree_reset_insertion_mode_appropriately(tree);
    }
    if (is_end_tag && !bound.closed.empty() && bound.closed.back() == token->tag_id) {
        bound.closed.pop_back();
        // An end tag of a doctype is ignored wherever the builder stands.
        token->tag_id = MyHTML_TAG__DOCTYPE;
    }
}

// The builder joins text that follows text in the same parent into the text node already there,
// growing that node's string to exactly the new length each time: every append copied the whole
// run, and the memory of each earlier copy stayed with the tree. Text split by tags the builder
// ignores ("<p>t</b>t</b>..."), by CDATA sections or by foster parenting (before a table, or into
// a template's contents for a table row in a template) took time and memory quadratic in its
// length. Before each token, the text node it will be joined to, in the place the builder itself
// picks, gets room for its text, growing by half again at least, so a run of text is copied a few
// times in all.
std::size_t text_token_bytes(const myhtml_token_node_t* token) {
    return token->tag_id == MyHTML_TAG__TEXT ? token->str.length : 0;
}

void make_room(myhtml_tree_node_t* node, std::size_t bytes) {
    if (node == nullptr || node->tag_id != MyHTML_TAG__TEXT || node->token == nullptr) return;
    mycore_string_t& text = node->token->str;
    if (text.data == nullptr || text.size > text.length + bytes) return;
    const std::size_t wanted = std::max(text.length + bytes + 1, text.length + text.length / 2 + 16);
    if (mycore_string_realloc(&text, wanted) == nullptr) throw std::bad_alloc();
}

// The node that text inserted now, with foster parenting on or off, is joined to when it is text:
// the last child of the place the builder inserts at, or the node it inserts after.
myhtml_tree_node_t* joined_node(myhtml_tree_t* tree, bool foster_parenting) {
    const myhtml_tree_list_t* open = tree->open_elements;
    if (open->length == 0) return nullptr;
    // Without foster parenting that place is the current node (asking the library for it cost
    // an ordinary page 1.5 % more instructions).
    if (!foster_parenting) return open->list[open->length - 1]->last_child;
    const bool was = tree->foster_parenting;
    tree->foster_parenting = foster_parenting;
    myhtml_tree_insertion_mode mode = MyHTML_TREE_INSERTION_MODE_DEFAULT;
    myhtml_tree_node_t* place = myhtml_tree_appropriate_place_inserting(tree, nullptr, &mode);
    tree->foster_parenting = was;
    if (place == nullptr) return nullptr;
    switch (mode) {
    case MyHTML_TREE_INSERTION_MODE_DEFAULT: return place->last_child;
    case MyHTML_TREE_INSERTION_MODE_AFTER: return place;
    default: return nullptr;  // before a table: a new node
    }
}

// Text in a table waits until a token that is not text, then goes where other text goes when it
// is all white space, else where foster parenting puts it.
void make_room_for_table_text(myhtml_tree_t* tree, const myhtml_token_node_t* token) {
    if (token->tag_id == MyHTML_TAG__TEXT) return;
    const myhtml_tree_token_list_t* pending = tree->token_list;
    std::size_t bytes = 0;
    bool white_space = true;
    for (std::size_t i = 0; i < pending->length; ++i) {
        bytes += text_token_bytes(pending->list[i]);
        white_space = white_space && (pending->list[i]->type & MyHTML_TOKEN_TYPE_WHITESPACE) != 0;
    }
    if (bytes > 0) make_room(joined_node(tree, !white_space), bytes);
}

void make_room_for_text(myhtml_tree_t* tree, const myhtml_token_node_t* token) {
    if (tree->insert_mode == MyHTML_INSERTION_MODE_IN_TABLE_TEXT) {
        make_room_for_table_text(tree, token);
        return;
    }
    if (token->tag_id != MyHTML_TAG__TEXT) return;
    make_room(joined_node(tree, tree->foster_parenting), token->str.length);
}

// Runs before the builder takes each token.
void* before_token(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
    auto& building = *static_cast<Building*>(context);
    bound_depth(tree, token, building.depth);
    building.formatting.token = token;
    bound_formatting(tree, building.formatting);
    make_room_for_text(tree, token);
    return context;
}

// A cleaned tree keeps the memory its largest document needed, about 15 bytes per byte of text.
// Of the trees that held a big document only a few are kept, so the pool stays small, yet big
// pages (a site has dozens) find a tree whose memory is already there instead of faulting in a
// new one. Of those that held a huge one, one is kept: a huge page parsed into fresh memory took
// several times the CPU per byte of any other page, all of it in page faults. A tree past
// HUGE_TREE_MAX_BYTES is never kept. The pool holds about one tree per thread that parses at the
// same time.
constexpr std::size_t BIG_TREE_BYTES = 256 << 10;
constexpr std::size_t BIG_TREES_KEPT = 2;
constexpr std::size_t HUGE_TREE_BYTES = 1 << 20;
constexpr std::size_t HUGE_TREES_KEPT = 1;
constexpr std::size_t HUGE_TREE_MAX_BYTES = 4 << 20;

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

// One pass that does what HTML5's input preprocessing does to line breaks (CR LF and lone CR
// become LF) and drops NUL characters. myhtml normalises line breaks only after deciding whether
// the line break right after <pre>, <listing> or <textarea> is dropped, so CR LF there survived;
// and it garbles text that holds several NULs ("\0\0ab\0c" came out as "abab", even as invalid
// UTF-8). HTML5 drops NUL from text and turns it into U+FFFD elsewhere; NUL has no place in a
// page, so it is dropped everywhere.
std::string_view normalised(std::string_view html, std::string& storage) {
    // Two scans for one character each: find_first_of would look up every byte in the set.
    if (html.find('\r') == std::string_view::npos && html.find('\0') == std::string_view::npos) return html;
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '\0') continue;
        if (c != '\r') {
            out += c;
            continue;
        }
        out += '\n';
        if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    }
    storage = std::move(out);
    return storage;
}

// The text myhtml is given: the input as HTML5 would read it, with the shapes that myhtml gets
// wrong rewritten into equivalent ones. `storage` holds the text when it had to change.
std::string_view prepared_input(std::string_view html, std::string& storage) {
    if (html.substr(0, BOM.size()) == BOM) html.remove_prefix(BOM.size());
    if (!utf8::is_valid(html)) {
        storage = utf8::decode_lossy(html);
        html = storage;
    }
    html = normalised(html, storage);  // may replace the storage it reads: it copies first
    // White space before anything else is ignored by HTML5; myhtml skips it in a way that later
    // makes it copy between overlapping memory when it merges two runs of text.
    html.remove_prefix(std::min(html.find_first_not_of(" \t\n\f"), html.size()));
    html = without_unfinished_tag(html);
    // myhtml makes an element of the text before a '<' that ends the input ("<p>y<" gives an
    // element named "y<"); HTML5 reads that '<' as text, which "&lt;" spells the same way.
    if (!html.empty() && html.back() == '<') {
        const std::size_t kept = html.find_last_not_of('<') + 1;  // npos + 1 == 0
        std::string escaped(html.substr(0, kept));
        for (std::size_t i = kept; i < html.size(); ++i) escaped += "&lt;";
        storage = std::move(escaped);
        html = storage;
    }
    return html;
}

}  // namespace

Result<void> replace_name_steps(myhtml_t* parser) {
    struct Slot {
        std::size_t state;
        myhtml_tokenizer_state_f library_step;
        std::string_view library_name;
        myhtml_tokenizer_state_f ours;
    };
    const Slot slots[] = {
        {MyHTML_TOKENIZER_STATE_TAG_NAME, myhtml_tokenizer_state_tag_name, "myhtml_tokenizer_state_tag_name", read_tag_name},
        {MyHTML_TOKENIZER_STATE_RCDATA_END_TAG_NAME, myhtml_tokenizer_state_rcdata_end_tag_name,
         "myhtml_tokenizer_state_rcdata_end_tag_name", read_rcdata_end_tag_name},
        {MyHTML_TOKENIZER_STATE_RAWTEXT_END_TAG_NAME, myhtml_tokenizer_state_rawtext_end_tag_name,
         "myhtml_tokenizer_state_rawtext_end_tag_name", read_rawtext_end_tag_name},
    };
    for (const Slot& slot : slots) {
        if (parser->parse_state_func[slot.state] == slot.library_step) continue;
        return fail(fmt::format("The HTML library {} is not a build this program can parse with: its tokenizer step {} "
                                "is not {}",
                                library_file(), slot.state, slot.library_name));
    }
    for (const Slot& slot : slots) parser->parse_state_func[slot.state] = slot.ours;
    return {};
}

std::vector<std::unique_ptr<Document::Tree>>& Document::spare_trees() {
    // Never destroyed: documents may be released while static objects are torn down. Room for a
    // full pool is made once, so that releasing a document never allocates.
    static auto* spare = [] {
        auto* trees = new std::vector<std::unique_ptr<Tree>>();
        trees->reserve(pool_capacity());
        return trees;
    }();
    return *spare;
}

void Document::release_spare_trees() {
    std::vector<std::unique_ptr<Tree>> released;
    {
        const std::lock_guard lock(pool_mutex());
        auto& spare = spare_trees();
        released.assign(std::make_move_iterator(spare.begin()), std::make_move_iterator(spare.end()));
        spare.clear();  // keeps its room
    }
}

Result<std::unique_ptr<Document::Tree>> Document::take_tree(std::size_t bytes) {
    {
        const std::lock_guard lock(pool_mutex());
        auto& spare = spare_trees();
        if (!spare.empty()) {
            // The smallest tree that fits the text, else the largest: big trees stay for big pages.
            auto chosen = spare.end();
            auto largest = spare.begin();
            for (auto it = spare.begin(); it != spare.end(); ++it) {
                const std::size_t capacity = (*it)->capacity_bytes;
                if (capacity >= bytes && (chosen == spare.end() || capacity < (*chosen)->capacity_bytes)) chosen = it;
                if (capacity > (*largest)->capacity_bytes) largest = it;
            }
            if (chosen == spare.end()) chosen = largest;
            auto tree = std::move(*chosen);
            spare.erase(chosen);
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
    if (on_new_parser != nullptr) on_new_parser(owned->parser);
    if (auto replaced = replace_name_steps(owned->parser); !replaced) return tl::unexpected(replaced.error());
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
    // The next parse cleans the tree.
    if (!tree) return;
    tree->capacity_bytes = std::max(tree->capacity_bytes, tree->parsed_bytes);
    if (tree->capacity_bytes > HUGE_TREE_MAX_BYTES) return;
    tree->parsed_bytes = 0;
    tree->drop_index();
    const std::lock_guard lock(pool_mutex());
    auto& spare = spare_trees();
    if (spare.size() >= pool_capacity()) return;
    // Trees of the same class as this one already kept: big, or huge.
    const auto kept_over = [&spare](std::size_t from, std::size_t to) {
        return static_cast<std::size_t>(std::count_if(spare.begin(), spare.end(), [&](const auto& kept) {
            return kept->capacity_bytes > from && kept->capacity_bytes <= to;
        }));
    };
    if (tree->capacity_bytes > HUGE_TREE_BYTES) {
        if (kept_over(HUGE_TREE_BYTES, HUGE_TREE_MAX_BYTES) >= HUGE_TREES_KEPT) return;
    } else if (tree->capacity_bytes > BIG_TREE_BYTES) {
        if (kept_over(BIG_TREE_BYTES, HUGE_TREE_BYTES) >= BIG_TREES_KEPT) return;
    }
    spare.push_back(std::move(tree));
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
    auto parsed = try_parse(html);
    if (!parsed) throw std::runtime_error(parsed.error().display());
    return std::move(*parsed);
}

Result<Document> Document::try_parse(std::string_view html) {
    std::string storage;
    html = prepared_input(html, storage);
    auto taken = take_tree(html.size());
    if (!taken) return tl::unexpected(taken.error());
    auto& owned = *taken;
    // myhtml builds no tree at all for some inputs that end inside a tag (a document that is only
    // "</dir x=\"a"). HTML5 drops such a tag; parse again without it.
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1; !parse_into(*owned, html); ++attempt) {
        if (html.empty()) throw std::bad_alloc();  // the empty text always builds a tree
        const std::size_t open = html.rfind('<');
        html = (attempt < ATTEMPTS && open != std::string_view::npos) ? html.substr(0, open) : std::string_view();
    }
    owned->parsed_bytes = html.size();
    // Element handles find their document's index through the document node.
    myhtml_tree_get_document(owned->tree)->data = owned.get();
    return Document(std::move(owned));
}

bool Document::parse_into(Tree& owned, std::string_view html) {
    myhtml_tree_t* tree = owned.tree;
    myhtml_tree_clean(tree);
    tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);

    Building building;
    building.formatting.copy_budget = COPY_BUDGET_FLOOR + COPY_BUDGET_PER_BYTE * html.size();
    myhtml_callback_tree_node_insert_set(tree, note_inserted, &building);
    myhtml_callback_after_token_done_set(tree, before_token, &building);
    const char* data = html.empty() ? "" : html.data();
    const mystatus_t status = myhtml_parse(tree, MyENCODING_UTF_8, data, html.size());
    myhtml_callback_after_token_done_set(tree, nullptr, nullptr);
    myhtml_callback_tree_node_insert_set(tree, nullptr, nullptr);
    if (status != MyHTML_STATUS_OK || building.out_of_memory) throw std::bad_alloc();
    owned.names_bounded = building.names.bounded;
    if (myhtml_tree_get_node_html(tree) == nullptr) return false;
    restore_raw_text(building.raw_text_elements, html);
    return true;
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

std::size_t Document::html_serialized_length() const { return serialized_children_length(node()); }

const ElementIndex& Document::index() const { return tree_->element_index(); }

bool Document::element_names_bounded() const { return tree_->names_bounded; }

const ElementIndex& index_of(const Node& node) {
    auto* owner = static_cast<Document::Tree*>(NodeAccess::raw(node)->tree->document->data);
    return owner->element_index();
}

const ElementIndex* built_index_of(const Node& node) {
    auto* owner = static_cast<Document::Tree*>(NodeAccess::raw(node)->tree->document->data);
    return owner->built_index.load(std::memory_order_acquire);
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
