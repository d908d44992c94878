/*
 * Follows tree construction for one page without building a tree: it keeps the stack of open
 * elements, the list of active formatting elements and the current insertion mode, and reports
 * links-bearing elements, titles and body events to the listener. StartTag, EndTag, Text and
 * Doctype are the entries. They pass their token to the rules of mode_, and a rule that returns
 * true has changed the state and wants the same token processed again. Stack and formatting list
 * refer to each other by element id, so a change to one has to be mirrored in the other. StartTag
 * also returns the content model in which the bytes after the tag are to be read.
 */
#include "pipeline/html_tree.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "pipeline/html_entities.h"

namespace trelliq::pipeline::html {
namespace {

// A token is processed again after a mode switch a few times at most; the
// bound only guards against a loop that the rules below cannot make.
constexpr int kMaxReprocessing = 16;

// These are the names that InBodyStartTag hands to InsertFormatting. MarkClosed searches the
// formatting list for these alone, so a name inserted there but absent here would keep its entry
// marked open after its element is popped, and would not be reconstructed.
constexpr bool IsFormattingTag(std::uint32_t tag) {
  switch (tag) {
    case kTagA:
    case kTagB:
    case kTagBig:
    case kTagCode:
    case kTagEm:
    case kTagFont:
    case kTagI:
    case kTagNobr:
    case kTagS:
    case kTagSmall:
    case kTagStrike:
    case kTagStrong:
    case kTagTt:
    case kTagU:
      return true;
    default:
      return false;
  }
}

// The HTML elements of the special category.
constexpr auto kSpecialHtml = [] {
  // Indexed by tag number and sized to the known names, so a tag from kFirstOtherTag on must be
  // ruled out before the lookup, as IsSpecial does.
  std::array<bool, kFirstOtherTag> table{};
  for (std::uint32_t tag :
       {kTagAddress,    kTagApplet,   kTagArea,       kTagArticle,  kTagAside,   kTagBase,
        kTagBasefont,   kTagBgsound,  kTagBlockquote, kTagBody,     kTagBr,      kTagButton,
        kTagCaption,    kTagCenter,   kTagCol,        kTagColgroup, kTagDd,      kTagDetails,
        kTagDir,        kTagDiv,      kTagDl,         kTagDt,       kTagEmbed,   kTagFieldset,
        kTagFigcaption, kTagFigure,   kTagFooter,     kTagForm,     kTagFrame,   kTagFrameset,
        kTagH1,         kTagH2,       kTagH3,         kTagH4,       kTagH5,      kTagH6,
        kTagHead,       kTagHeader,   kTagHgroup,     kTagHr,       kTagHtml,    kTagIframe,
        kTagImg,        kTagInput,    kTagKeygen,     kTagLi,       kTagLink,    kTagListing,
        kTagMain,       kTagMarquee,  kTagMenu,       kTagMeta,     kTagNav,     kTagNoembed,
        kTagNoframes,   kTagNoscript, kTagObject,     kTagOl,       kTagP,       kTagParam,
        kTagPlaintext,  kTagPre,      kTagScript,     kTagSearch,   kTagSection, kTagSelect,
        kTagSource,     kTagStyle,    kTagSummary,    kTagTable,    kTagTbody,   kTagTd,
        kTagTemplate,   kTagTextarea, kTagTfoot,      kTagTh,       kTagThead,   kTagTitle,
        kTagTr,         kTagTrack,    kTagUl,         kTagWbr,      kTagXmp}) {
    table[tag] = true;
  }
  return table;
}();

// An absent attribute equals nothing. The value may be a view into storage, which is why storage
// lives in this scope until the comparison is done. Without a decoder the raw bytes are compared
// as they stand.
bool AttributeIs(const TagToken& token, AttributeId id, std::string_view expected) {
  if (!token.Has(id)) return false;
  const RawValue& raw = token.attributes[id];
  std::string storage;
  const std::string_view value =
      token.decoder ? token.decoder->AttributeValue(raw, storage) : raw.bytes;
  return EqualsIgnoringAsciiCase(value, expected);
}

}  // namespace

// The reservations just save early regrowth. The real limits are kMaxOpenElements, which Push
// checks, and kMaxFormattingEntries, which PushFormatting checks.
TreeBuilder::TreeBuilder(ElementListener& listener) : listener_(listener) {
  stack_.reserve(64);
  formatting_.reserve(16);
}

// ---------------------------------------------------------------------------
// Element categories

bool TreeBuilder::IsSpecial(const Element& e) {
  // The namespace decides first: a title is special in HTML and in SVG but not in MathML, and a p
  // inside an svg is not special at all. The special elements stop the walks in AnyOtherEndTag and
  // in the li, dd and dt rules, and serve as the furthest block in AdoptionAgency.
  switch (e.ns) {
    case Ns::kHtml:
      return e.tag < kFirstOtherTag && kSpecialHtml[e.tag];
    case Ns::kMathMl:
      return e.tag == kTagMi || e.tag == kTagMo || e.tag == kTagMn || e.tag == kTagMs ||
             e.tag == kTagMtext || e.tag == kTagAnnotationXml;
    case Ns::kSvg:
      return e.tag == kTagForeignObject || e.tag == kTagDesc || e.tag == kTagTitle;
  }
  return false;
}

bool TreeBuilder::IsScopeBoundary(const Element& e, Scope scope) {
  // Select scope is the reverse of the others: everything bounds it except optgroup and option, so
  // a select is found there only through those two.
  if (scope == Scope::kSelect) {
    return !(e.ns == Ns::kHtml && (e.tag == kTagOptgroup || e.tag == kTagOption));
  }
  if (scope == Scope::kTable) {
    return e.ns == Ns::kHtml && (e.tag == kTagHtml || e.tag == kTagTable || e.tag == kTagTemplate);
  }
  // The remaining scopes share one base list. List item scope adds ol and ul to it and button
  // scope adds button, so a p outside a button is in default scope from inside the button but not
  // in button scope.
  switch (e.ns) {
    case Ns::kHtml:
      switch (e.tag) {
        case kTagApplet:
        case kTagCaption:
        case kTagHtml:
        case kTagTable:
        case kTagTd:
        case kTagTh:
        case kTagMarquee:
        case kTagObject:
        case kTagTemplate:
          return true;
        case kTagOl:
        case kTagUl:
          return scope == Scope::kListItem;
        case kTagButton:
          return scope == Scope::kButton;
        default:
          return false;
      }
    case Ns::kMathMl:
      return e.tag == kTagMi || e.tag == kTagMo || e.tag == kTagMn || e.tag == kTagMs ||
             e.tag == kTagMtext || e.tag == kTagAnnotationXml;
    case Ns::kSvg:
      return e.tag == kTagForeignObject || e.tag == kTagDesc || e.tag == kTagTitle;
  }
  return false;
}

// Inside these elements, text and nearly all start tags follow the HTML rules. annotation-xml is
// left out, since it depends on its encoding attribute or on the tag that follows.
bool TreeBuilder::IsMathMlTextIntegrationPoint(const Element& e) {
  return e.ns == Ns::kMathMl && (e.tag == kTagMi || e.tag == kTagMo || e.tag == kTagMn ||
                                 e.tag == kTagMs || e.tag == kTagMtext);
}

bool TreeBuilder::IsHtmlIntegrationPoint(const Element& e) {
  // For MathML the answer was fixed when the element was pushed, from the attributes of its start
  // tag, which the stack does not keep. For SVG the name alone decides.
  if (e.ns == Ns::kMathMl) return e.html_integration_point;
  return e.ns == Ns::kSvg &&
         (e.tag == kTagForeignObject || e.tag == kTagDesc || e.tag == kTagTitle);
}

// ---------------------------------------------------------------------------
// The stack of open elements

bool TreeBuilder::Push(std::uint32_t tag, Ns ns, bool integration_point) {
  // Returns false and changes nothing when the stack is full. A caller that then reads
  // stack_.back() as its new element, or pops it, has to test the result first, or it would act on
  // the parent.
  if (stack_.size() >= kMaxOpenElements) return false;
  stack_.push_back(Element{tag, next_id_++, ns, integration_point});
  Opened(stack_.back());
  return true;
}

// Counts the open HTML elements of each known name. Each insertion into the stack needs this call
// and each removal needs MarkClosed, because InScope answers no from a zero count without looking
// at the stack.
void TreeBuilder::Opened(const Element& e) {
  if (e.ns != Ns::kHtml || e.tag >= kFirstOtherTag) return;
  ++open_html_[e.tag];
  if (e.tag == kTagTemplate) ++templates_;
}

// Undoes Opened, then marks the formatting entry of the element as closed. The entry stays in the
// list, which is how ReconstructFormatting later knows what to reopen. An element whose entry has
// already been removed just leaves the counts changed.
void TreeBuilder::MarkClosed(const Element& e) {
  if (e.ns == Ns::kHtml && e.tag < kFirstOtherTag) --open_html_[e.tag];
  if (e.ns == Ns::kHtml && e.tag == kTagTemplate) --templates_;
  if (e.ns != Ns::kHtml || !IsFormattingTag(e.tag)) return;
  for (auto it = formatting_.rbegin(); it != formatting_.rend(); ++it) {
    if (it->id == e.id) {
      it->open = false;
      return;
    }
  }
}

void TreeBuilder::Pop() {
  // The root element stays: every rule that pops stops short of it.
  if (stack_.size() <= 1) return;
  // This has to come before pop_back, since it reads the element through a reference into the
  // stack.
  MarkClosed(stack_.back());
  stack_.pop_back();
}

// Matches HTML elements only, so an SVG title on top is not taken for the HTML one. An empty stack
// matches nothing.
bool TreeBuilder::CurrentIs(std::uint32_t tag) const {
  return !stack_.empty() && stack_.back().ns == Ns::kHtml && stack_.back().tag == tag;
}

bool TreeBuilder::CurrentIsOneOf(std::initializer_list<std::uint32_t> tags) const {
  if (stack_.empty() || stack_.back().ns != Ns::kHtml) return false;
  return std::find(tags.begin(), tags.end(), stack_.back().tag) != tags.end();
}

// Pops the match as well, unlike ClearStackBackTo, which keeps it. With no match, everything down
// to the root goes, so a caller that is not sure of a match must test the scope beforehand.
void TreeBuilder::PopUntil(std::uint32_t tag) {
  while (stack_.size() > 1) {
    // Tested before the pop, because afterwards the top of the stack is a different element.
    const bool found = CurrentIs(tag);
    Pop();
    if (found) return;
  }
}

void TreeBuilder::PopUntilOneOf(std::initializer_list<std::uint32_t> tags) {
  while (stack_.size() > 1) {
    const bool found = CurrentIsOneOf(tags);
    Pop();
    if (found) return;
  }
}

// Searches from the top and returns the index counted from the root, or -1 when the element is no
// longer open. An id names one element, so two open elements of the same name are told apart.
int TreeBuilder::StackIndexOf(std::uint32_t id) const {
  for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
    if (stack_[static_cast<std::size_t>(i)].id == id) return i;
  }
  return -1;
}

// Takes one element out of the middle and leaves those above it open: removing the form from html,
// body, form, div gives html, body, div. An index of 0 is the root, which stays, and -1 means that
// there is nothing to remove.
void TreeBuilder::RemoveFromStack(std::uint32_t id) {
  const int index = StackIndexOf(id);
  if (index <= 0) return;
  MarkClosed(stack_[static_cast<std::size_t>(index)]);
  stack_.erase(stack_.begin() + index);
}

bool TreeBuilder::InScope(std::uint32_t tag, Scope scope) const {
  // A count of zero settles the question without a walk, which matters on deep stacks. Names from
  // kFirstOtherTag on have no count and take the walk.
  if (tag < kFirstOtherTag && open_html_[tag] == 0) return false;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    // The match is tested before the boundary, because an element can be both: a table bounds
    // table scope and must still be found in it.
    if (it->ns == Ns::kHtml && it->tag == tag) return true;
    if (IsScopeBoundary(*it, scope)) return false;
  }
  return false;
}

// Like InScope, but for one particular element: another open element of the same name nearer the
// top does not count as a match.
bool TreeBuilder::ElementInScope(std::uint32_t id, Scope scope) const {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->id == id) return true;
    if (IsScopeBoundary(*it, scope)) return false;
  }
  return false;
}

// Closes elements whose end tag may be left out, until the top is some other element or one named
// except. With ul, li, p open and li as the exception, the p goes and the li stays for the caller
// to pop.
void TreeBuilder::GenerateImpliedEndTags(std::uint32_t except) {
  while (stack_.size() > 1 && !CurrentIs(except) &&
         CurrentIsOneOf({kTagDd, kTagDt, kTagLi, kTagOptgroup, kTagOption, kTagP, kTagRb, kTagRp,
                         kTagRt, kTagRtc})) {
    Pop();
  }
}

// The version for the end of a template, which also closes the table parts and the caption that a
// template may leave open.
void TreeBuilder::GenerateAllImpliedEndTagsThoroughly() {
  while (stack_.size() > 1 &&
         CurrentIsOneOf({kTagCaption, kTagColgroup, kTagDd, kTagDt, kTagLi, kTagOptgroup,
                         kTagOption, kTagP, kTagRb, kTagRp, kTagRt, kTagRtc, kTagTbody, kTagTd,
                         kTagTfoot, kTagTh, kTagThead, kTagTr})) {
    Pop();
  }
}

// Needs an open p. The p is excepted from the implied end tags so that PopUntil still finds it;
// popped in the first step, it would send PopUntil on to an outer p or down to the root.
void TreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(kTagP);
  PopUntil(kTagP);
}

void TreeBuilder::CloseIfPInButtonScope() {
  if (InScope(kTagP, Scope::kButton)) ClosePElement();
}

// Stops with the listed element still open as the current one, ready to receive a row, a cell or
// another table part. Callers name the elements that may hold what they push next.
void TreeBuilder::ClearStackBackTo(std::initializer_list<std::uint32_t> tags) {
  while (stack_.size() > 1 && !CurrentIsOneOf(tags)) Pop();
}

// Works out the mode from the stack after a select, table or template has been popped. It walks
// from the top to the first HTML element that implies a mode: with html, body, table, tbody, tr
// left, the tr gives kInRow. Elements that imply none, such as a div, are passed over.
void TreeBuilder::ResetInsertionMode() {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Element& node = stack_[i];
    const bool last = i == 0;
    if (node.ns != Ns::kHtml) continue;
    switch (node.tag) {
      case kTagSelect:
        // A select needs to know whether a table lies around it, as table tags then close it. A
        // template in between cuts that link, so the search stops there.
        if (!last) {
          for (std::size_t j = i; j-- > 0;) {
            const Element& ancestor = stack_[j];
            if (ancestor.ns != Ns::kHtml) continue;
            if (ancestor.tag == kTagTemplate) break;
            if (ancestor.tag == kTagTable) {
              mode_ = Mode::kInSelectInTable;
              return;
            }
          }
        }
        mode_ = Mode::kInSelect;
        return;
      case kTagTd:
      case kTagTh:
        if (!last) {
          mode_ = Mode::kInCell;
          return;
        }
        break;
      case kTagTr:
        mode_ = Mode::kInRow;
        return;
      case kTagTbody:
      case kTagThead:
      case kTagTfoot:
        mode_ = Mode::kInTableBody;
        return;
      case kTagCaption:
        mode_ = Mode::kInCaption;
        return;
      case kTagColgroup:
        mode_ = Mode::kInColumnGroup;
        return;
      case kTagTable:
        mode_ = Mode::kInTable;
        return;
      case kTagTemplate:
        // The mode that the innermost template has settled on, kept on its own stack because the
        // elements alone do not tell it. EndTemplate must drop the ended template's mode before it
        // comes here.
        mode_ = template_modes_.empty() ? Mode::kInBody : template_modes_.back();
        return;
      case kTagHead:
        if (!last) {
          mode_ = Mode::kInHead;
          return;
        }
        break;
      case kTagBody:
        mode_ = Mode::kInBody;
        return;
      case kTagFrameset:
        mode_ = Mode::kInFrameset;
        return;
      case kTagHtml:
        // A head_id_ of 0 means that no head has been inserted yet; otherwise the head has been
        // and gone, as an open one would have been met above.
        mode_ = head_id_ == 0 ? Mode::kBeforeHead : Mode::kAfterHead;
        return;
      default:
        break;
    }
    if (last) break;
  }
  mode_ = Mode::kInBody;
}

// Starts an element whose content is text up to its end tag. text_pushed_ remembers whether the
// stack had room, so that EndTag does not pop the parent in its place.
void TreeBuilder::InsertTextElement(std::uint32_t tag, ContentModel model, ContentSwitch& out) {
  text_pushed_ = Push(tag);
  out.model = model;
  // Saved before mode_ is overwritten; EndTag restores it when the text ends.
  original_mode_ = mode_;
  mode_ = Mode::kText;
}

// ---------------------------------------------------------------------------
// The list of active formatting elements

void TreeBuilder::PushMarker() { formatting_.push_back(FormattingEntry{kTagNone, 0, {}, false}); }

// Computed on first use and kept in the entry, so that attributes are hashed once per entry, and
// not at all for names that stay below three entries.
std::uint64_t TreeBuilder::SignatureOf(FormattingEntry& entry) {
  if (!entry.signed_) {
    entry.signature = AttributeSignature(entry.attributes);
    entry.signed_ = true;
  }
  return entry.signature;
}

// The element must be on top of the stack already, as its id is taken from there. InsertFormatting
// sees to that.
void TreeBuilder::PushFormatting(std::uint32_t tag, std::string_view attributes) {
  FormattingEntry added{tag, stack_.back().id, attributes, true};
  // Noah's Ark: at most three equal elements after the last marker. Their
  // attributes are compared only when three of that name are there.
  int same_name = 0;
  for (auto it = formatting_.rbegin(); it != formatting_.rend() && it->tag != kTagNone; ++it) {
    if (it->tag == tag) ++same_name;
  }
  if (same_name >= 3) {
    const std::uint64_t signature = SignatureOf(added);
    int equal = 0;
    int earliest = -1;
    // Runs from newest to oldest, so earliest ends on the oldest equal entry. For a fourth b with
    // the same attributes as three before it, the first b is erased and the new one makes three
    // again.
    for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
      FormattingEntry& entry = formatting_[static_cast<std::size_t>(i)];
      if (entry.tag == kTagNone) break;
      if (entry.tag == tag && SignatureOf(entry) == signature) {
        ++equal;
        earliest = i;
      }
    }
    if (equal >= 3) formatting_.erase(formatting_.begin() + earliest);
  }
  // The bound: the oldest element entry goes.
  if (formatting_.size() >= kMaxFormattingEntries) {
    // Markers are passed over: each one fences off a cell, caption, template or similar element,
    // and ClearFormattingToMarker has to find it when that element ends.
    for (auto it = formatting_.begin(); it != formatting_.end(); ++it) {
      if (it->tag != kTagNone) {
        formatting_.erase(it);
        break;
      }
    }
  }
  formatting_.push_back(added);
}

// When the stack is full no entry is made either, since it would carry the id of the parent
// element.
void TreeBuilder::InsertFormatting(const TagToken& token) {
  if (Push(token.tag)) PushFormatting(token.tag, token.attribute_text);
}

// Removes the newest marker together with the entries after it, so that formatting opened in a
// cell or template does not continue behind it. If there is no marker, the whole list is emptied.
void TreeBuilder::ClearFormattingToMarker() {
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().tag == kTagNone;
    formatting_.pop_back();
    if (marker) return;
  }
}

// A look at the last entry is enough: when it is open or a marker, there is nothing to reopen.
bool TreeBuilder::ReconstructionPending() const {
  return !formatting_.empty() && formatting_.back().tag != kTagNone && !formatting_.back().open;
}

// Reopens formatting that was closed along with a block. After "<p><b><i></p>" both entries are
// marked closed; at the next text the walk goes back from i to b, then pushes b and i in that
// order, which restores their nesting.
void TreeBuilder::ReconstructFormatting() {
  if (!ReconstructionPending()) return;
  std::size_t i = formatting_.size() - 1;
  while (i > 0) {
    const FormattingEntry& before = formatting_[i - 1];
    // An open entry or a marker ends the walk back, and reopening begins with the entry after it.
    if (before.tag == kTagNone || before.open) break;
    --i;
  }
  for (; i < formatting_.size(); ++i) {
    FormattingEntry& entry = formatting_[i];
    if (!Push(entry.tag)) return;  // no room: the rest waits
    // The entry follows its new element. With the old id, MarkClosed would not find the entry when
    // the new element is popped, and it would stay marked open.
    entry.id = stack_.back().id;
    entry.open = true;
  }
}

// The newest entry of that name after the last marker, or -1. Formatting from outside a cell or
// template is thus out of reach for tags inside it.
int TreeBuilder::FindFormatting(std::uint32_t tag) const {
  for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
    const FormattingEntry& entry = formatting_[static_cast<std::size_t>(i)];
    if (entry.tag == kTagNone) return -1;
    if (entry.tag == tag) return i;
  }
  return -1;
}

// Unlike FindFormatting this looks past markers, since an id can belong to one entry alone. The
// markers themselves are skipped, as they carry no element.
int TreeBuilder::FormattingIndexOf(std::uint32_t id) const {
  for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
    const FormattingEntry& entry = formatting_[static_cast<std::size_t>(i)];
    if (entry.tag != kTagNone && entry.id == id) return i;
  }
  return -1;
}

void TreeBuilder::RemoveFormatting(std::uint32_t id) {
  const int index = FormattingIndexOf(id);
  if (index >= 0) formatting_.erase(formatting_.begin() + index);
}

// Handles the end tag of a formatting element, also when blocks were opened inside it. For
// "<b>1<p>2</b>" the stack html, body, b, p becomes html, body, p with a new b on top, and the
// second pass pops that b. Only the stack and the formatting list are updated, as no nodes are
// moved. False means that no entry of that name exists and the caller should apply AnyOtherEndTag;
// true means that the tag is dealt with.
bool TreeBuilder::AdoptionAgency(std::uint32_t tag) {
  // The current element has the right name but no entry, for instance after three equal ones
  // pushed its entry out. There is nothing to rearrange.
  if (CurrentIs(tag) && FormattingIndexOf(Current().id) < 0) {
    Pop();
    return true;
  }
  // Each pass moves the formatting element inside one more block, and the count caps the work on
  // deeply nested blocks.
  for (int outer = 0; outer < 8; ++outer) {
    const int list_index = FindFormatting(tag);
    if (list_index < 0) return false;
    // A copy, because the list is erased from and inserted into below while these values are still
    // needed.
    const FormattingEntry formatting = formatting_[static_cast<std::size_t>(list_index)];
    const int stack_index = StackIndexOf(formatting.id);
    // The entry outlived its element, which was closed with some outer block. Dropping it keeps it
    // from being reopened.
    if (stack_index < 0) {
      formatting_.erase(formatting_.begin() + list_index);
      return true;
    }
    // The element is open but behind a boundary such as a table cell, so the end tag is ignored.
    // True keeps the caller from trying the general rule.
    if (!ElementInScope(formatting.id, Scope::kDefault)) return true;
    int furthest = -1;
    // Looks upward from the formatting element for the first special element above it. That block
    // and what is open in it must survive the end tag.
    for (std::size_t k = static_cast<std::size_t>(stack_index) + 1; k < stack_.size(); ++k) {
      if (IsSpecial(stack_[k])) {
        furthest = static_cast<int>(k);
        break;
      }
    }
    // No block is open inside, so this is a plain close: everything down to and including the
    // formatting element is popped and its entry goes.
    if (furthest < 0) {
      while (static_cast<int>(stack_.size()) > stack_index && stack_.size() > 1) Pop();
      RemoveFormatting(formatting.id);
      return true;
    }
    const std::uint32_t furthest_id = stack_[static_cast<std::size_t>(furthest)].id;
    // Where the new entry will be inserted in the formatting list. It is an index, so each erasure
    // before it has to lower it by one.
    int bookmark = list_index;
    std::uint32_t last_node_id = furthest_id;
    int node = furthest;
    for (int inner = 1;; ++inner) {
      // Steps down from the block towards the formatting element. Erasing at node moves the
      // elements above it down by one and leaves those below alone, so the next decrement still
      // lands on the next lower element.
      --node;
      Element& element = stack_[static_cast<std::size_t>(node)];
      if (element.id == formatting.id) break;
      int node_list_index = FormattingIndexOf(element.id);
      // From the fourth element on, entries are dropped, so at most three formatting elements
      // between the two are renewed in one pass.
      if (inner > 3 && node_list_index >= 0) {
        formatting_.erase(formatting_.begin() + node_list_index);
        if (node_list_index < bookmark) --bookmark;
        node_list_index = -1;
      }
      // An element without an entry, by nature or because it was just dropped, does not continue
      // inside the block and leaves the stack.
      if (node_list_index < 0) {
        MarkClosed(element);
        stack_.erase(stack_.begin() + node);
        continue;
      }
      // A new element for the token of the node's element takes its place.
      const std::uint32_t new_id = next_id_++;
      // Entry and stack element take the same new id, so they still refer to each other. The name
      // is unchanged, hence the open counts need no update.
      formatting_[static_cast<std::size_t>(node_list_index)].id = new_id;
      element.id = new_id;
      // True just for the first element renewed, the one nearest the block. The new entry goes
      // right after it, to match the order on the stack.
      if (last_node_id == furthest_id) bookmark = node_list_index + 1;
      last_node_id = new_id;
    }
    // The formatting element's new element goes under the furthest block.
    const std::uint32_t new_id = next_id_++;
    // The old entry is looked up again, because the loop above may have shifted it.
    const int old_index = FormattingIndexOf(formatting.id);
    if (old_index >= 0) {
      formatting_.erase(formatting_.begin() + old_index);
      if (old_index < bookmark) --bookmark;
    }
    // Keeps the insertion point within the list whatever was erased before it.
    bookmark = std::clamp(bookmark, 0, static_cast<int>(formatting_.size()));
    FormattingEntry copy = formatting;
    copy.id = new_id;
    copy.open = true;
    formatting_.insert(formatting_.begin() + bookmark, copy);
    // The list already holds the copy under the new id when MarkClosed runs for the old one, so
    // the copy stays marked open.
    const int old_stack = StackIndexOf(formatting.id);
    if (old_stack > 0) {
      MarkClosed(stack_[static_cast<std::size_t>(old_stack)]);
      stack_.erase(stack_.begin() + old_stack);
    }
    // Looked up by id, as the erasures have moved the block since furthest was found. The new
    // element goes directly above it.
    const int furthest_now = StackIndexOf(furthest_id);
    stack_.insert(stack_.begin() + furthest_now + 1,
                  Element{formatting.tag, new_id, Ns::kHtml, false});
    // Restores the count that MarkClosed took away. One element left the stack and one came in, so
    // the limit that Push enforces needs no check here.
    Opened(stack_[static_cast<std::size_t>(furthest_now) + 1]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The DOCTYPE and the document's mode

namespace {

// Compared as prefixes of the lower-cased public identifier, so entries must be written in lower
// case. "-//W3C//DTD HTML 3.2 Final//EN" matches the entry that ends in "3.2 final//", whatever
// language follows.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

// Five characters exactly: a vertical tab or a no-break space is not white space in markup and
// counts as text.
bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The identifiers are optional because a missing one and an empty one differ: MeansQuirks asks
// whether a system identifier was given at all.
struct Doctype {
  std::string name;
  std::optional<std::string> public_id;
  std::optional<std::string> system_id;
  bool force_quirks = false;
};

// The DOCTYPE token's parts, as the tokenizer's DOCTYPE states read them;
// `inside` ends where the token ends (its ">" or the end of the page).
Doctype ReadDoctype(std::string_view inside, bool at_end_of_input) {
  Doctype d;
  std::size_t i = 0;
  const std::size_t n = inside.size();
  auto skip_space = [&] {
    while (i < n && IsHtmlSpace(inside[i])) ++i;
  };
  auto quoted = [&](std::optional<std::string>& id) -> bool {
    // At a quote: the identifier up to the matching quote; false when the
    // token ended inside it (which forces quirks).
    const char quote = inside[i++];
    const std::size_t close = inside.find(quote, i);
    // Without a closing quote, the identifier is all that is left of the token.
    id = std::string(inside.substr(i, close == std::string_view::npos ? n - i : close - i));
    if (close == std::string_view::npos) return false;
    i = close + 1;
    return true;
  };
  skip_space();
  // A DOCTYPE without a name.
  if (i >= n) {
    d.force_quirks = true;
    return d;
  }
  while (i < n && !IsHtmlSpace(inside[i])) d.name.push_back(AsciiLower(inside[i++]));
  skip_space();
  if (i >= n) {
    // A name and nothing more, as in "<!DOCTYPE html>", is complete. Quirks are forced only if the
    // page ended before the closing bracket.
    d.force_quirks = at_end_of_input;
    return d;
  }
  const std::string_view rest = inside.substr(i);
  const bool is_public = StartsWithIgnoringAsciiCase(rest, "public");
  const bool is_system = StartsWithIgnoringAsciiCase(rest, "system");
  if (!is_public && !is_system) {
    d.force_quirks = true;  // a bogus DOCTYPE
    return d;
  }
  // Both keywords have six letters, so one step passes either.
  i += 6;
  skip_space();
  // An identifier in quotes must follow the keyword; "<!DOCTYPE html PUBLIC>" ends here with
  // quirks forced.
  if (i >= n || (inside[i] != '"' && inside[i] != '\'')) {
    d.force_quirks = true;
    return d;
  }
  if (!quoted(is_public ? d.public_id : d.system_id)) {
    d.force_quirks = true;
    return d;
  }
  // After a public identifier the system identifier may be missing, but something other than a
  // quote in its place forces quirks. What follows a complete system identifier is not looked at.
  if (is_public) {
    skip_space();
    if (i < n && (inside[i] == '"' || inside[i] == '\'')) {
      if (!quoted(d.system_id)) {
        d.force_quirks = true;
        return d;
      }
    } else if (i < n) {
      d.force_quirks = true;
      return d;
    }
  }
  // Even with both identifiers read, a token that the end of the page cut off forces quirks.
  if (at_end_of_input) d.force_quirks = true;
  return d;
}

// Works on lower-cased copies, so the spelling of the identifiers does not matter. The result
// decides one thing in the rules below: whether a table start tag closes an open p.
bool MeansQuirks(const Doctype& d) {
  if (d.force_quirks || d.name != "html") return true;
  const std::string public_id = d.public_id ? AsciiLowerCopy(*d.public_id) : std::string();
  const std::string system_id = d.system_id ? AsciiLowerCopy(*d.system_id) : std::string();
  // These three must match in full, unlike the prefixes below.
  if (public_id == "-//w3o//dtd w3 html strict 3.0//en//" ||
      public_id == "-/w3c/dtd html 4.0 transitional/en" || public_id == "html") {
    return true;
  }
  if (system_id == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return true;
  for (std::string_view prefix : kQuirksPublicPrefixes) {
    if (std::string_view(public_id).starts_with(prefix)) return true;
  }
  // The HTML 4.01 Frameset and Transitional identifiers mean quirks only when no system identifier
  // comes with them; with one, the page is not in quirks mode.
  if (!d.system_id &&
      (std::string_view(public_id).starts_with("-//w3c//dtd html 4.01 frameset//") ||
       std::string_view(public_id).starts_with("-//w3c//dtd html 4.01 transitional//"))) {
    return true;
  }
  return false;
}

}  // namespace

// A DOCTYPE counts only as the first thing on the page apart from white space. Later ones change
// no mode, though they do end the wait for a newline after a pre.
void TreeBuilder::Doctype(std::string_view inside, bool at_end_of_input) {
  skip_newline_ = false;
  if (mode_ != Mode::kInitial) return;
  quirks_ = MeansQuirks(ReadDoctype(inside, at_end_of_input));
  mode_ = Mode::kBeforeHtml;
}

// ---------------------------------------------------------------------------
// Dispatch

bool TreeBuilder::UsesHtmlRules(bool start_tag, std::uint32_t tag) const {
  // Decides for each tag whether the insertion mode or the foreign content rules apply. Only the
  // current element matters, not whether an svg or math element is open further down.
  if (stack_.empty()) return true;
  const Element& current = stack_.back();
  if (current.ns == Ns::kHtml) return true;
  // End tags here go to the foreign rules, as do the start tags of mglyph and malignmark, which
  // remain MathML elements.
  if (IsMathMlTextIntegrationPoint(current)) {
    return start_tag && tag != kTagMglyph && tag != kTagMalignmark;
  }
  // An svg directly inside annotation-xml is inserted by the HTML rules, which give it the SVG
  // namespace; the foreign rules would make it a MathML element.
  if (current.ns == Ns::kMathMl && current.tag == kTagAnnotationXml && start_tag &&
      tag == kTagSvg) {
    return true;
  }
  return start_tag && IsHtmlIntegrationPoint(current);
}

// Text follows the HTML rules in every integration point, with no exceptions by name as there are
// for tags.
bool TreeBuilder::CharsUseHtmlRules() const {
  if (stack_.empty()) return true;
  const Element& current = stack_.back();
  return current.ns == Ns::kHtml || IsMathMlTextIntegrationPoint(current) ||
         IsHtmlIntegrationPoint(current);
}

// Also true at an integration point, where CharsUseHtmlRules is true as well; the two are not
// opposites.
bool TreeBuilder::InForeignContent() const {
  return !stack_.empty() && stack_.back().ns != Ns::kHtml;
}

// Says whether text can still change the state. In the body it matters only while a frameset could
// still replace the body or closed formatting waits to be reopened. Once neither holds, Text stops
// reading, which spares long runs of text a look at each character.
bool TreeBuilder::WantsText() const {
  if (done_) return false;
  // The next text has to be seen even if nothing else about it matters, since it may begin with
  // the newline to be dropped.
  if (skip_newline_) return true;
  switch (mode_) {
    case Mode::kInSelect:
    case Mode::kInSelectInTable:
    case Mode::kText:
    case Mode::kInFrameset:
    case Mode::kAfterFrameset:
    case Mode::kAfterAfterFrameset:
      return false;
    case Mode::kInitial:
    case Mode::kBeforeHtml:
    case Mode::kBeforeHead:
    case Mode::kInHead:
    case Mode::kInHeadNoscript:
    case Mode::kAfterHead:
    case Mode::kInColumnGroup:
      return true;
    default:
      return frameset_ok_ || ReconstructionPending();
  }
}

ContentSwitch TreeBuilder::StartTag(const TagToken& token) {
  // Cleared before the rules run, because the rule for pre and listing sets it again for the text
  // that follows.
  skip_newline_ = false;
  ContentSwitch out;
  if (!done_) ProcessStartTag(token, out);
  return out;
}

// Repeats until a rule returns false. A p as the first tag of a page takes six rounds: kInitial,
// kBeforeHtml, kBeforeHead, kInHead, kAfterHead and kInBody, which create html, head and body on
// the way. The namespace question is asked again each round, as a rule may have popped the current
// element.
void TreeBuilder::ProcessStartTag(const TagToken& token, ContentSwitch& out) {
  for (int round = 0; round < kMaxReprocessing; ++round) {
    if (!UsesHtmlRules(true, token.tag)) {
      ForeignStartTag(token, out);
      return;
    }
    if (!StartTagIn(mode_, token, out)) return;
  }
}

void TreeBuilder::EndTag(std::uint32_t tag) {
  skip_newline_ = false;
  if (done_) return;
  // Whatever its name, an end tag closes the text element, for the name is not compared here. The
  // pop is skipped when the element found no room on the stack.
  if (mode_ == Mode::kText) {
    if (text_pushed_) Pop();
    text_pushed_ = false;
    mode_ = original_mode_;
    return;
  }
  ProcessEndTag(tag);
}

// The counterpart of ProcessStartTag for end tags, with the same meaning of true and the same
// bound.
void TreeBuilder::ProcessEndTag(std::uint32_t tag) {
  for (int round = 0; round < kMaxReprocessing; ++round) {
    if (!UsesHtmlRules(false, tag)) {
      ForeignEndTag(tag);
      return;
    }
    if (!EndTagIn(mode_, tag)) return;
  }
}

namespace {

// Tells the class of the character at i and moves i past it. i must be inside bytes. A character
// of several bytes is seen as several of kOther, which comes to the same thing, as one is enough
// for the rules.
TreeBuilderChar Classify(std::string_view bytes, std::size_t& i, bool references) {
  const char c = bytes[i];
  switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
      ++i;
      return TreeBuilderChar::kWhitespace;
    case '\0':
      ++i;
      return TreeBuilderChar::kNul;
    case '&':
      if (references) {
        // A reference counts as the character it stands for: "&#32;" is passed as a whole and is
        // white space. If nothing is read after the "&", the "&" itself is ordinary text.
        const CharacterReference ref = ReadCharacterReference(bytes.substr(i + 1), false);
        if (ref.length > 0) {
          i += 1 + ref.length;
          return ref.text_size == 1 && IsHtmlSpace(ref.text[0]) ? TreeBuilderChar::kWhitespace
                                                                : TreeBuilderChar::kOther;
        }
      }
      ++i;
      return TreeBuilderChar::kOther;
    default:
      ++i;
      return TreeBuilderChar::kOther;
  }
}

}  // namespace

void TreeBuilder::Text(std::string_view bytes, bool references) {
  if (done_ || bytes.empty()) return;
  std::size_t i = 0;
  // Drops one newline directly after a pre or listing start tag. A carriage return and line feed
  // pair counts as one, so two bytes are skipped for it.
  if (skip_newline_) {
    skip_newline_ = false;
    if (bytes[0] == '\n') {
      i = 1;
    } else if (bytes[0] == '\r') {
      i = bytes.size() > 1 && bytes[1] == '\n' ? 2 : 1;
    }
  }
  // WantsText is asked again before each character, so the loop usually ends soon after the first
  // one that is not white space.
  while (i < bytes.size() && WantsText()) {
    // Applies only when a table part itself is current. With a cell, a caption or some other
    // element on top, text takes the usual path.
    if ((mode_ == Mode::kInTable || mode_ == Mode::kInTableBody || mode_ == Mode::kInRow) &&
        CharsUseHtmlRules() &&
        CurrentIsOneOf({kTagTable, kTagTbody, kTagTemplate, kTagTfoot, kTagThead, kTagTr})) {
      // The table's pending text: whitespace stays in the table, anything
      // else goes before it, as text of the body would.
      while (i < bytes.size()) {
        // The first character of kOther settles it: formatting is reopened and a frameset is ruled
        // out, and further characters would change nothing more. White space and NULs are passed
        // over.
        if (Classify(bytes, i, references) == TreeBuilderChar::kOther) {
          ReconstructFormatting();
          frameset_ok_ = false;
          return;
        }
      }
      return;
    }
    ProcessChar(Classify(bytes, i, references));
  }
}

// In foreign content no element is opened for text; a character of kOther just rules out a later
// frameset.
void TreeBuilder::ProcessChar(TreeBuilderChar c) {
  for (int round = 0; round < kMaxReprocessing; ++round) {
    if (!CharsUseHtmlRules()) {
      if (c == TreeBuilderChar::kOther) frameset_ok_ = false;
      return;
    }
    if (!CharIn(mode_, c)) return;
  }
}

// White space reopens formatting as other text does, but leaves a later frameset possible. A NUL
// does neither.
void TreeBuilder::InBodyChar(TreeBuilderChar c) {
  if (c == TreeBuilderChar::kNul) return;
  ReconstructFormatting();
  if (c == TreeBuilderChar::kOther) frameset_ok_ = false;
}

// True means that mode_ has moved on and the same character is to be processed again. Text right
// at the start of a page thus opens html, head and body in turn, while white space in these early
// modes is dropped.
bool TreeBuilder::CharIn(Mode mode, TreeBuilderChar c) {
  const bool space = c == TreeBuilderChar::kWhitespace;
  switch (mode) {
    case Mode::kInitial:
      if (space) return false;
      quirks_ = true;
      mode_ = Mode::kBeforeHtml;
      return true;
    case Mode::kBeforeHtml:
      if (space) return false;
      Push(kTagHtml);
      mode_ = Mode::kBeforeHead;
      return true;
    case Mode::kBeforeHead:
      if (space) return false;
      InsertHead();
      return true;
    case Mode::kInHead:
      if (space) return false;
      Pop();
      mode_ = Mode::kAfterHead;
      return true;
    case Mode::kInHeadNoscript:
      if (space) return false;
      Pop();
      mode_ = Mode::kInHead;
      return true;
    case Mode::kAfterHead:
      if (space) return false;
      InsertBody();
      mode_ = Mode::kInBody;
      return true;
    case Mode::kInColumnGroup:
      // The current element is not a colgroup when a template began with a col: that sets this
      // mode without pushing one. Then the text is ignored.
      if (space || !CurrentIs(kTagColgroup)) return false;
      Pop();
      mode_ = Mode::kInTable;
      return true;
    case Mode::kInBody:
    case Mode::kInCaption:
    case Mode::kInCell:
    case Mode::kInTemplate:
    case Mode::kInTable:  // beside a table's own elements: as text of the body
    case Mode::kInTableBody:
    case Mode::kInRow:
      InBodyChar(c);
      return false;
    case Mode::kAfterBody:
    case Mode::kAfterAfterBody:
      if (space) {
        InBodyChar(c);
        return false;
      }
      // Text after the end of the body still belongs to it, as its elements are still on the
      // stack.
      mode_ = Mode::kInBody;
      return true;
    case Mode::kAfterAfterFrameset:
      if (space) InBodyChar(c);
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Foreign content

namespace {

// HTML start tags that end foreign content when they appear in it. font is missing since it
// depends on its attributes, which ForeignStartTag checks.
bool IsBreakoutTag(std::uint32_t tag) {
  switch (tag) {
    case kTagB:
    case kTagBig:
    case kTagBlockquote:
    case kTagBody:
    case kTagBr:
    case kTagCenter:
    case kTagCode:
    case kTagDd:
    case kTagDiv:
    case kTagDl:
    case kTagDt:
    case kTagEm:
    case kTagEmbed:
    case kTagH1:
    case kTagH2:
    case kTagH3:
    case kTagH4:
    case kTagH5:
    case kTagH6:
    case kTagHead:
    case kTagHr:
    case kTagI:
    case kTagImg:
    case kTagLi:
    case kTagListing:
    case kTagMenu:
    case kTagMeta:
    case kTagNobr:
    case kTagOl:
    case kTagP:
    case kTagPre:
    case kTagRuby:
    case kTagS:
    case kTagSmall:
    case kTagSpan:
    case kTagStrong:
    case kTagStrike:
    case kTagSub:
    case kTagSup:
    case kTagTable:
    case kTagTt:
    case kTagU:
    case kTagUl:
    case kTagVar:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Stops at the nearest element in which HTML content may stand, so a p inside a foreignObject does
// not close the svg around it.
void TreeBuilder::PopToHtmlContent() {
  while (stack_.size() > 1) {
    const Element& current = stack_.back();
    if (current.ns == Ns::kHtml || IsMathMlTextIntegrationPoint(current) ||
        IsHtmlIntegrationPoint(current)) {
      return;
    }
    Pop();
  }
}

void TreeBuilder::ForeignStartTag(const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  // A font tag breaks out only with a color, face or size attribute; without them it stays a
  // foreign element.
  const bool breakout =
      IsBreakoutTag(tag) ||
      (tag == kTagFont && (token.Has(kAttrColor) || token.Has(kAttrFace) || token.Has(kAttrSize)));
  if (breakout) {
    // For "<svg><g><p>" this closes g and svg, and the p then goes through the rules of the
    // current mode. They are applied directly once; if they ask for another round, the usual
    // dispatch takes over.
    PopToHtmlContent();
    if (StartTagIn(mode_, token, out)) ProcessStartTag(token, out);
    return;
  }
  // A foreign element takes the namespace of its parent, so a child of an svg needs no entry in a
  // list of SVG names.
  const Ns ns = stack_.back().ns;
  // Settled now, while the attributes are at hand, and kept in the stack element for
  // IsHtmlIntegrationPoint.
  const bool integration_point = ns == Ns::kMathMl && tag == kTagAnnotationXml &&
                                 (AttributeIs(token, kAttrEncoding, "text/html") ||
                                  AttributeIs(token, kAttrEncoding, "application/xhtml+xml"));
  // Foreign elements honour "/>". The result of Push is tested first, as a failed push followed by
  // a pop would close the parent.
  if (Push(tag, ns, integration_point) && token.self_closing) Pop();
}

void TreeBuilder::ForeignEndTag(std::uint32_t tag) {
  // These two act even without a matching start tag, so they leave foreign content and take the
  // HTML rules.
  if (tag == kTagBr || tag == kTagP) {
    PopToHtmlContent();
    for (int round = 0; round < kMaxReprocessing && EndTagIn(mode_, tag); ++round) {
    }
    return;
  }
  // Looks down through the foreign elements for one of this name. The root at index 0 is not
  // considered.
  for (std::size_t i = stack_.size() - 1; i > 0;) {
    if (stack_[i].tag == tag) {
      while (stack_.size() > i) Pop();
      return;
    }
    --i;
    // The nearest HTML element has been reached without a match, so the HTML rules decide. For
    // "<div><svg><g></div>" they find the div and close g and svg with it.
    if (stack_[i].ns == Ns::kHtml) {
      for (int round = 0; round < kMaxReprocessing && EndTagIn(mode_, tag); ++round) {
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The insertion modes

void TreeBuilder::InsertHead() {
  Push(kTagHead);
  // Kept after the head is popped: ResetInsertionMode tests it, and the kAfterHead rules put an
  // element with this id back for late head content.
  head_id_ = stack_.back().id;
  mode_ = Mode::kInHead;
}

// The listener hears of the body whether it was written or implied. A frameset may still take it
// back with OnBodyDiscarded.
void TreeBuilder::InsertBody() {
  Push(kTagBody);
  listener_.OnBodyInserted();
}

// Replaces the mode of the innermost template, once its first content tag shows what kind of
// content it has. The caller then has the tag processed again in the new mode.
void TreeBuilder::SwitchTemplateMode(Mode mode) {
  if (!template_modes_.empty()) template_modes_.pop_back();
  template_modes_.push_back(mode);
  mode_ = mode;
}

// Needs a td or th in table scope, or PopUntilOneOf would empty the stack down to the root.
// Clearing to the marker that the cell pushed ends the formatting opened in it.
void TreeBuilder::CloseCell() {
  GenerateImpliedEndTags();
  PopUntilOneOf({kTagTd, kTagTh});
  ClearFormattingToMarker();
  mode_ = Mode::kInRow;
}

void TreeBuilder::EndTemplate() {
  if (!TemplateOnStack()) return;
  // The order matters: ResetInsertionMode comes last, since with an outer template still open it
  // reads the last of template_modes_, which must be the outer one by then.
  GenerateAllImpliedEndTagsThoroughly();
  PopUntil(kTagTemplate);
  ClearFormattingToMarker();
  if (!template_modes_.empty()) template_modes_.pop_back();
  ResetInsertionMode();
}

// Closes the nearest element of that name unless a special element lies above it. In
// "<span><div></span>" the div stops the walk and the end tag is ignored.
void TreeBuilder::AnyOtherEndTag(std::uint32_t tag) {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Element& node = stack_[i];
    if (node.ns == Ns::kHtml && node.tag == tag) {
      // May shorten the stack, but not past the element at i, which its name excepts. The loop
      // then pops down to and including it.
      GenerateImpliedEndTags(tag);
      while (stack_.size() > i && stack_.size() > 1) Pop();
      return;
    }
    if (IsSpecial(node)) return;
  }
}

// The rules for start tags, by mode. False means that the token is used up or ignored, true that
// mode_ or the stack has changed and the token needs another round.
bool TreeBuilder::StartTagIn(Mode mode, const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  switch (mode) {
    case Mode::kInitial:
      quirks_ = true;
      mode_ = Mode::kBeforeHtml;
      return true;
    case Mode::kBeforeHtml:
      Push(kTagHtml);
      mode_ = Mode::kBeforeHead;
      // An html tag is itself the element just pushed. Any other tag has merely implied it and
      // goes on to the next mode; the head below works the same way.
      return tag != kTagHtml;
    case Mode::kBeforeHead:
      if (tag == kTagHtml) return InBodyStartTag(token, out);
      InsertHead();
      return tag != kTagHead;
    case Mode::kInHead:
      return InHeadStartTag(token, out);
    case Mode::kInHeadNoscript:
      switch (tag) {
        case kTagHtml:
          return InBodyStartTag(token, out);
        case kTagBasefont:
        case kTagBgsound:
        case kTagLink:
        case kTagMeta:
        case kTagNoframes:
        case kTagStyle:
          return InHeadStartTag(token, out);
        case kTagHead:
        case kTagNoscript:
          return false;
        default:
          // Anything else ends the noscript and is tried again by the rules of the head, which may
          // end the head in turn.
          Pop();
          mode_ = Mode::kInHead;
          return true;
      }
    case Mode::kAfterHead:
      switch (tag) {
        case kTagHtml:
          return InBodyStartTag(token, out);
        case kTagBody:
          InsertBody();
          // A body written out in the page rules out a later frameset, while an implied one leaves
          // it possible.
          frameset_ok_ = false;
          mode_ = Mode::kInBody;
          return false;
        case kTagFrameset:
          Push(kTagFrameset);
          mode_ = Mode::kInFrameset;
          return false;
        case kTagBase:
        case kTagBasefont:
        case kTagBgsound:
        case kTagLink:
        case kTagMeta:
        case kTagNoframes:
        case kTagScript:
        case kTagStyle:
        case kTagTemplate:
        case kTagTitle: {
          // Back into the head, for this element only.
          stack_.push_back(Element{kTagHead, head_id_, Ns::kHtml, false});
          // The head goes back under its old id, which Push would not allow, so its count has to
          // be raised by hand. RemoveFromStack lowers it again.
          Opened(stack_.back());
          const bool again = InHeadStartTag(token, out);
          // Removed by id, because a title, style, script or template may now be on top of it.
          // That element stays open directly under html.
          RemoveFromStack(head_id_);
          return again;
        }
        case kTagHead:
          return false;
        default:
          InsertBody();
          mode_ = Mode::kInBody;
          return true;
      }
    case Mode::kInBody:
      return InBodyStartTag(token, out);
    case Mode::kText:
      return false;
    case Mode::kInTable:
      return InTableStartTag(token, out);
    case Mode::kInCaption:
      switch (tag) {
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagTbody:
        case kTagTd:
        case kTagTfoot:
        case kTagTh:
        case kTagThead:
        case kTagTr:
          // Without a caption in table scope there is nothing to close, and the tag is ignored.
          // Otherwise the caption ends and the tag is tried again in the table.
          if (!InScope(kTagCaption, Scope::kTable)) return false;
          GenerateImpliedEndTags();
          PopUntil(kTagCaption);
          ClearFormattingToMarker();
          mode_ = Mode::kInTable;
          return true;
        default:
          return InBodyStartTag(token, out);
      }
    case Mode::kInColumnGroup:
      switch (tag) {
        case kTagHtml:
          return InBodyStartTag(token, out);
        case kTagCol:
          return false;
        case kTagTemplate:
          return InHeadStartTag(token, out);
        default:
          if (!CurrentIs(kTagColgroup)) return false;
          Pop();
          mode_ = Mode::kInTable;
          return true;
      }
    case Mode::kInTableBody:
      switch (tag) {
        case kTagTr:
          ClearStackBackTo({kTagTbody, kTagTfoot, kTagThead, kTagTemplate, kTagHtml});
          Push(kTagTr);
          mode_ = Mode::kInRow;
          return false;
        case kTagTh:
        case kTagTd:
          ClearStackBackTo({kTagTbody, kTagTfoot, kTagThead, kTagTemplate, kTagHtml});
          // A cell without a row gets one, and the cell itself is then processed in kInRow.
          Push(kTagTr);
          mode_ = Mode::kInRow;
          return true;
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
          // A new section, caption or column group ends the open section, if there is one.
          if (!InScope(kTagTbody, Scope::kTable) && !InScope(kTagThead, Scope::kTable) &&
              !InScope(kTagTfoot, Scope::kTable)) {
            return false;
          }
          ClearStackBackTo({kTagTbody, kTagTfoot, kTagThead, kTagTemplate, kTagHtml});
          Pop();
          mode_ = Mode::kInTable;
          return true;
        default:
          return InTableStartTag(token, out);
      }
    case Mode::kInRow:
      switch (tag) {
        case kTagTh:
        case kTagTd:
          ClearStackBackTo({kTagTr, kTagTemplate, kTagHtml});
          Push(tag);
          mode_ = Mode::kInCell;
          // The marker keeps formatting from before the cell out of it and formatting from inside
          // it from leaking out; the end of the cell clears back to it.
          PushMarker();
          return false;
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
        case kTagTr:
          if (!InScope(kTagTr, Scope::kTable)) return false;
          ClearStackBackTo({kTagTr, kTagTemplate, kTagHtml});
          Pop();
          mode_ = Mode::kInTableBody;
          return true;
        default:
          return InTableStartTag(token, out);
      }
    case Mode::kInCell:
      switch (tag) {
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagTbody:
        case kTagTd:
        case kTagTfoot:
        case kTagTh:
        case kTagThead:
        case kTagTr:
          // The next cell, row or section ends an open cell even when its end tag was left out.
          if (!InScope(kTagTd, Scope::kTable) && !InScope(kTagTh, Scope::kTable)) return false;
          CloseCell();
          return true;
        default:
          return InBodyStartTag(token, out);
      }
    case Mode::kInSelect:
      return InSelectStartTag(token, out);
    case Mode::kInSelectInTable:
      switch (tag) {
        case kTagCaption:
        case kTagTable:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
        case kTagTr:
        case kTagTd:
        case kTagTh:
          // A table tag ends a select that was left open inside a table. The mode is then worked
          // out from what remains, and the tag is processed there.
          PopUntil(kTagSelect);
          ResetInsertionMode();
          return true;
        default:
          return InSelectStartTag(token, out);
      }
    case Mode::kInTemplate:
      switch (tag) {
        case kTagBase:
        case kTagBasefont:
        case kTagBgsound:
        case kTagLink:
        case kTagMeta:
        case kTagNoframes:
        case kTagScript:
        case kTagStyle:
        case kTagTemplate:
        case kTagTitle:
          return InHeadStartTag(token, out);
        case kTagCaption:
        case kTagColgroup:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
          SwitchTemplateMode(Mode::kInTable);
          return true;
        case kTagCol:
          SwitchTemplateMode(Mode::kInColumnGroup);
          return true;
        case kTagTr:
          SwitchTemplateMode(Mode::kInTableBody);
          return true;
        case kTagTd:
        case kTagTh:
          // A template may begin in the middle of a table: with a td as its first tag the mode is
          // kInRow, and the cell is pushed directly into the template without a row.
          SwitchTemplateMode(Mode::kInRow);
          return true;
        default:
          SwitchTemplateMode(Mode::kInBody);
          return true;
      }
    case Mode::kAfterBody:
    case Mode::kAfterAfterBody:
      if (tag == kTagHtml) return InBodyStartTag(token, out);
      // A tag after the end of the body continues it, with the elements that are still open.
      mode_ = Mode::kInBody;
      return true;
    case Mode::kInFrameset:
      switch (tag) {
        case kTagHtml:
          return InBodyStartTag(token, out);
        case kTagFrameset:
          Push(kTagFrameset);
          return false;
        case kTagFrame:
          // A frame has no content, so it is reported but not pushed.
          if (Live()) listener_.OnElement(kTagFrame, token);
          return false;
        case kTagNoframes:
          return InHeadStartTag(token, out);
        default:
          return false;
      }
    case Mode::kAfterFrameset:
    case Mode::kAfterAfterFrameset:
      if (tag == kTagHtml) return InBodyStartTag(token, out);
      if (tag == kTagNoframes) return InHeadStartTag(token, out);
      return false;
  }
  return false;
}

// Shared by many modes. The default case pops the current element as the head, so other modes must
// pass on just the tags that have a case of their own here.
bool TreeBuilder::InHeadStartTag(const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  switch (tag) {
    case kTagHtml:
      return InBodyStartTag(token, out);
    case kTagBase:
    case kTagMeta:
      if (Live()) listener_.OnElement(static_cast<Tag>(tag), token);
      return false;
    case kTagBasefont:
    case kTagBgsound:
    case kTagLink:
      return false;
    case kTagTitle: {
      // The listener is asked only if Live() holds, and its answer tells the tokenizer whether the
      // title's text is wanted.
      const bool wanted = Live() && listener_.OnTitle();
      InsertTextElement(kTagTitle, ContentModel::kRcdata, out);
      out.title_text = wanted;
      return false;
    }
    case kTagNoscript:  // no script runs: its content is markup
      Push(kTagNoscript);
      mode_ = Mode::kInHeadNoscript;
      return false;
    case kTagNoframes:
    case kTagStyle:
      InsertTextElement(tag, ContentModel::kRawtext, out);
      return false;
    case kTagScript:
      InsertTextElement(kTagScript, ContentModel::kScriptData, out);
      return false;
    case kTagTemplate:
      // Three things are set up here, the element, a marker and a template mode, and EndTemplate
      // takes down all three.
      Push(kTagTemplate);
      PushMarker();
      frameset_ok_ = false;
      mode_ = Mode::kInTemplate;
      template_modes_.push_back(Mode::kInTemplate);
      return false;
    case kTagHead:
      return false;
    default:
      Pop();
      mode_ = Mode::kAfterHead;
      return true;
  }
}

// The rules of the body, which other modes fall back on for tags they do not treat themselves.
// mode_ therefore need not be kInBody here, and the select rule relies on that.
bool TreeBuilder::InBodyStartTag(const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  switch (tag) {
    case kTagHtml:
      return false;
    case kTagBase:
    case kTagBasefont:
    case kTagBgsound:
    case kTagLink:
    case kTagMeta:
    case kTagNoframes:
    case kTagScript:
    case kTagStyle:
    case kTagTemplate:
    case kTagTitle:
      return InHeadStartTag(token, out);
    case kTagBody:
      // A second body tag creates nothing. It just rules out a later frameset, and not even that
      // inside a template.
      if (stack_.size() < 2 || stack_[1].tag != kTagBody || stack_[1].ns != Ns::kHtml ||
          TemplateOnStack()) {
        return false;
      }
      frameset_ok_ = false;
      return false;
    case kTagFrameset:
      // A frameset can replace the body only while nothing visible has been seen, which is what
      // frameset_ok_ records.
      if (stack_.size() < 2 || stack_[1].tag != kTagBody || stack_[1].ns != Ns::kHtml ||
          !frameset_ok_) {
        return false;
      }
      // The body goes, with everything in it.
      while (stack_.size() > 1) Pop();
      // Tells the listener that the body it was told about no longer stands.
      listener_.OnBodyDiscarded();
      Push(kTagFrameset);
      mode_ = Mode::kInFrameset;
      return false;
    case kTagAddress:
    case kTagArticle:
    case kTagAside:
    case kTagBlockquote:
    case kTagCenter:
    case kTagDetails:
    case kTagDialog:
    case kTagDir:
    case kTagDiv:
    case kTagDl:
    case kTagFieldset:
    case kTagFigcaption:
    case kTagFigure:
    case kTagFooter:
    case kTagHeader:
    case kTagHgroup:
    case kTagMain:
    case kTagMenu:
    case kTagNav:
    case kTagOl:
    case kTagP:
    case kTagSearch:
    case kTagSection:
    case kTagSummary:
    case kTagUl:
      // An open p cannot hold these blocks: in "<p>a<div>" the div closes the p. A p outside an
      // enclosing button stays open.
      CloseIfPInButtonScope();
      Push(tag);
      return false;
    case kTagH1:
    case kTagH2:
    case kTagH3:
    case kTagH4:
    case kTagH5:
    case kTagH6:
      CloseIfPInButtonScope();
      // A heading ends a heading only if that one is the current element; with a span open in
      // between, the two nest.
      if (CurrentIsOneOf({kTagH1, kTagH2, kTagH3, kTagH4, kTagH5, kTagH6})) Pop();
      Push(tag);
      return false;
    case kTagPre:
    case kTagListing:
      CloseIfPInButtonScope();
      Push(tag);
      skip_newline_ = true;
      frameset_ok_ = false;
      return false;
    case kTagForm:
      // Outside templates one form at a time may be open, so a nested form tag is ignored.
      // form_id_ is recorded for such a form alone.
      if (form_id_ != 0 && !TemplateOnStack()) return false;
      CloseIfPInButtonScope();
      if (Push(kTagForm) && !TemplateOnStack()) form_id_ = stack_.back().id;
      return false;
    case kTagLi:
    case kTagDd:
    case kTagDt: {
      frameset_ok_ = false;
      // Looks for an open item that the new one ends. In "<ul><li>a<li>b" the first li is closed,
      // but in "<li><ul><li>" the ul stops the walk and the outer item stays open. address, div
      // and p are special yet do not stop it.
      for (std::size_t i = stack_.size(); i-- > 0;) {
        const Element& node = stack_[i];
        const bool matches =
            node.ns == Ns::kHtml &&
            (tag == kTagLi ? node.tag == kTagLi : (node.tag == kTagDd || node.tag == kTagDt));
        if (matches) {
          // Copied, because the pops that follow remove the stack element that node refers to.
          const std::uint32_t found = node.tag;
          GenerateImpliedEndTags(found);
          PopUntil(found);
          break;
        }
        if (IsSpecial(node) &&
            !(node.ns == Ns::kHtml &&
              (node.tag == kTagAddress || node.tag == kTagDiv || node.tag == kTagP))) {
          break;
        }
      }
      CloseIfPInButtonScope();
      Push(tag);
      return false;
    }
    case kTagPlaintext:
      CloseIfPInButtonScope();
      Push(tag);
      out.model = ContentModel::kPlaintext;
      return false;
    case kTagButton:
      // Buttons do not nest: a new one closes the open one, with whatever is open inside it.
      if (InScope(kTagButton, Scope::kDefault)) {
        GenerateImpliedEndTags();
        PopUntil(kTagButton);
      }
      ReconstructFormatting();
      Push(kTagButton);
      frameset_ok_ = false;
      return false;
    case kTagA: {
      const int index = FindFormatting(kTagA);
      if (index >= 0) {
        // The id is kept because the adoption may replace the element or return early. Removing it
        // by id from both places afterwards makes sure that this a is gone, and does nothing if it
        // already is.
        const std::uint32_t id = formatting_[static_cast<std::size_t>(index)].id;
        if (!AdoptionAgency(kTagA)) AnyOtherEndTag(kTagA);
        RemoveFormatting(id);
        RemoveFromStack(id);
      }
      ReconstructFormatting();
      // Reported before the push, so a link is not lost when the stack is full.
      if (Live()) listener_.OnElement(kTagA, token);
      InsertFormatting(token);
      return false;
    }
    case kTagB:
    case kTagBig:
    case kTagCode:
    case kTagEm:
    case kTagFont:
    case kTagI:
    case kTagS:
    case kTagSmall:
    case kTagStrike:
    case kTagStrong:
    case kTagTt:
    case kTagU:
      ReconstructFormatting();
      InsertFormatting(token);
      return false;
    case kTagNobr:
      ReconstructFormatting();
      // nobr does not nest. Closing the old one may close other formatting with it, hence the
      // second reconstruction.
      if (InScope(kTagNobr, Scope::kDefault)) {
        if (!AdoptionAgency(kTagNobr)) AnyOtherEndTag(kTagNobr);
        ReconstructFormatting();
      }
      InsertFormatting(token);
      return false;
    case kTagApplet:
    case kTagMarquee:
    case kTagObject:
      ReconstructFormatting();
      Push(tag);
      // Formatting inside these elements ends with them; their end tags clear back to this marker.
      PushMarker();
      frameset_ok_ = false;
      return false;
    case kTagTable:
      // In quirks mode a table may stand inside a p; otherwise it closes the p.
      if (!quirks_) CloseIfPInButtonScope();
      Push(kTagTable);
      frameset_ok_ = false;
      mode_ = Mode::kInTable;
      return false;
    case kTagArea:
    case kTagBr:
    case kTagEmbed:
    case kTagImg:
    case kTagKeygen:
    case kTagWbr:
      // These elements have no content and are not pushed, but formatting is reopened around them,
      // and they count as visible content that rules out a frameset.
      ReconstructFormatting();
      frameset_ok_ = false;
      return false;
    case kTagInput:
      ReconstructFormatting();
      // A hidden input shows nothing, so it leaves a later frameset possible.
      if (!AttributeIs(token, kAttrType, "hidden")) frameset_ok_ = false;
      return false;
    case kTagParam:
    case kTagSource:
    case kTagTrack:
      return false;
    case kTagHr:
      CloseIfPInButtonScope();
      frameset_ok_ = false;
      return false;
    case kTagImage: {
      // image is read as img. The copy keeps the attributes and goes through the dispatch again
      // under the new name.
      TagToken img = token;
      img.tag = kTagImg;
      ProcessStartTag(img, out);
      return false;
    }
    case kTagTextarea:
      frameset_ok_ = false;
      InsertTextElement(kTagTextarea, ContentModel::kRcdata, out);
      return false;
    case kTagXmp:
      CloseIfPInButtonScope();
      ReconstructFormatting();
      frameset_ok_ = false;
      InsertTextElement(kTagXmp, ContentModel::kRawtext, out);
      return false;
    case kTagIframe:
      frameset_ok_ = false;
      if (Live()) listener_.OnElement(kTagIframe, token);
      InsertTextElement(kTagIframe, ContentModel::kRawtext, out);
      return false;
    case kTagNoembed:
      InsertTextElement(kTagNoembed, ContentModel::kRawtext, out);
      return false;
    case kTagSelect: {
      ReconstructFormatting();
      Push(kTagSelect);
      frameset_ok_ = false;
      // mode_ is still the mode that passed the tag on, so it tells whether the select is inside a
      // table without a walk of the stack.
      const bool in_table = mode_ == Mode::kInTable || mode_ == Mode::kInCaption ||
                            mode_ == Mode::kInTableBody || mode_ == Mode::kInRow ||
                            mode_ == Mode::kInCell;
      mode_ = in_table ? Mode::kInSelectInTable : Mode::kInSelect;
      return false;
    }
    case kTagOptgroup:
    case kTagOption:
      // An option ends the one before it, since its end tag may be left out.
      if (CurrentIs(kTagOption)) Pop();
      ReconstructFormatting();
      Push(tag);
      return false;
    case kTagRb:
    case kTagRtc:
      if (InScope(kTagRuby, Scope::kDefault)) GenerateImpliedEndTags();
      Push(tag);
      return false;
    case kTagRp:
    case kTagRt:
      // An rtc may contain rt and rp, so it stays open here, while an earlier rt or rp is closed.
      // The rule for rb and rtc above closes the rtc as well.
      if (InScope(kTagRuby, Scope::kDefault)) GenerateImpliedEndTags(kTagRtc);
      Push(tag);
      return false;
    case kTagMath:
    case kTagSvg:
      ReconstructFormatting();
      // The root of foreign content, from which its descendants take their namespace. "<svg/>" is
      // closed at once.
      if (Push(tag, tag == kTagMath ? Ns::kMathMl : Ns::kSvg) && token.self_closing) Pop();
      return false;
    case kTagCaption:
    case kTagCol:
    case kTagColgroup:
    case kTagFrame:
    case kTagHead:
    case kTagTbody:
    case kTagTd:
    case kTagTfoot:
    case kTagTh:
    case kTagThead:
    case kTagTr:
      // Table parts, frames and a second head mean nothing in the body, and their tags are dropped
      // while their content is kept.
      return false;
    default:
      ReconstructFormatting();
      Push(tag);
      return false;
  }
}

// The rules of a table, also used by the modes for sections and rows for tags they do not treat
// themselves.
bool TreeBuilder::InTableStartTag(const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  switch (tag) {
    case kTagCaption:
      ClearStackBackTo({kTagTable, kTagTemplate, kTagHtml});
      PushMarker();
      Push(kTagCaption);
      mode_ = Mode::kInCaption;
      return false;
    case kTagColgroup:
    case kTagCol:
      ClearStackBackTo({kTagTable, kTagTemplate, kTagHtml});
      Push(kTagColgroup);
      mode_ = Mode::kInColumnGroup;
      // A col implies its colgroup and is processed again inside it, where it needs no element of
      // its own.
      return tag == kTagCol;
    case kTagTbody:
    case kTagTfoot:
    case kTagThead:
      ClearStackBackTo({kTagTable, kTagTemplate, kTagHtml});
      Push(tag);
      mode_ = Mode::kInTableBody;
      return false;
    case kTagTd:
    case kTagTh:
    case kTagTr:
      ClearStackBackTo({kTagTable, kTagTemplate, kTagHtml});
      // Supplies the missing section. "<table><td>" takes three rounds, which push tbody, then tr,
      // then the td itself.
      Push(kTagTbody);
      mode_ = Mode::kInTableBody;
      return true;
    case kTagTable:
      if (!InScope(kTagTable, Scope::kTable)) return false;
      // A table directly inside a table ends the first one, and the tag then starts a new one
      // beside it.
      PopUntil(kTagTable);
      ResetInsertionMode();
      return true;
    case kTagStyle:
    case kTagScript:
    case kTagTemplate:
      return InHeadStartTag(token, out);
    case kTagInput:
      // A hidden input stays where it is and has no effect; another kind is treated as content in
      // front of the table.
      if (!AttributeIs(token, kAttrType, "hidden")) break;
      return false;
    case kTagForm:
      if (TemplateOnStack() || form_id_ != 0) return false;
      // The form is remembered but closed at once, so it holds no elements. Until its end tag
      // clears form_id_, further form tags are ignored.
      if (Push(kTagForm)) {
        form_id_ = stack_.back().id;
        Pop();
      }
      return false;
    default:
      break;
  }
  // Anything else goes before the table, with the body's rules.
  return InBodyStartTag(token, out);
}

bool TreeBuilder::InSelectStartTag(const TagToken& token, ContentSwitch& out) {
  const std::uint32_t tag = token.tag;
  switch (tag) {
    case kTagHtml:
      return InBodyStartTag(token, out);
    case kTagOption:
      if (CurrentIs(kTagOption)) Pop();
      Push(kTagOption);
      return false;
    case kTagOptgroup:
    // An hr closes an open option and its group as a new optgroup does, but is not pushed itself.
    case kTagHr:
      if (CurrentIs(kTagOption)) Pop();
      if (CurrentIs(kTagOptgroup)) Pop();
      if (tag == kTagOptgroup) Push(kTagOptgroup);
      return false;
    case kTagSelect:
    case kTagInput:
    case kTagKeygen:
    case kTagTextarea:
      // These tags cannot stand in a select and end it. The select tag is used up by that, acting
      // as an end tag, while the others are processed again outside.
      if (!InScope(kTagSelect, Scope::kSelect)) return false;
      PopUntil(kTagSelect);
      ResetInsertionMode();
      return tag != kTagSelect;
    case kTagScript:
    case kTagTemplate:
      return InHeadStartTag(token, out);
    default:
      return false;
  }
}

// The rules for end tags, by mode, with the same meaning of true and false as in StartTagIn.
bool TreeBuilder::EndTagIn(Mode mode, std::uint32_t tag) {
  const bool head_body_html_br =
      tag == kTagHead || tag == kTagBody || tag == kTagHtml || tag == kTagBr;
  switch (mode) {
    case Mode::kInitial:
      quirks_ = true;
      mode_ = Mode::kBeforeHtml;
      return true;
    case Mode::kBeforeHtml:
      // Before there is a body, end tags other than these four are ignored. These four create the
      // missing elements and are then tried again.
      if (!head_body_html_br) return false;
      Push(kTagHtml);
      mode_ = Mode::kBeforeHead;
      return true;
    case Mode::kBeforeHead:
      if (!head_body_html_br) return false;
      InsertHead();
      return true;
    case Mode::kInHead:
      if (tag == kTagTemplate) {
        EndTemplate();
        return false;
      }
      if (tag != kTagHead && !head_body_html_br) return false;
      Pop();
      mode_ = Mode::kAfterHead;
      // The end tag of the head has done its work; the others go on to the next mode.
      return tag != kTagHead;
    case Mode::kInHeadNoscript:
      if (tag != kTagNoscript && tag != kTagBr) return false;
      Pop();
      mode_ = Mode::kInHead;
      return tag == kTagBr;
    case Mode::kAfterHead:
      if (tag == kTagTemplate) {
        EndTemplate();
        return false;
      }
      if (tag == kTagHead || !head_body_html_br) return false;
      InsertBody();
      mode_ = Mode::kInBody;
      return true;
    case Mode::kInBody:
      return InBodyEndTag(tag);
    case Mode::kText:
      return false;
    case Mode::kInTable:
      return InTableEndTag(tag);
    case Mode::kInCaption:
      switch (tag) {
        case kTagCaption:
        case kTagTable:
          if (!InScope(kTagCaption, Scope::kTable)) return false;
          GenerateImpliedEndTags();
          PopUntil(kTagCaption);
          ClearFormattingToMarker();
          mode_ = Mode::kInTable;
          // The end of the table has just closed the caption, and still has to close the table.
          return tag == kTagTable;
        case kTagBody:
        case kTagCol:
        case kTagColgroup:
        case kTagHtml:
        case kTagTbody:
        case kTagTd:
        case kTagTfoot:
        case kTagTh:
        case kTagThead:
        case kTagTr:
          return false;
        default:
          return InBodyEndTag(tag);
      }
    case Mode::kInColumnGroup:
      switch (tag) {
        case kTagCol:
          return false;
        case kTagTemplate:
          EndTemplate();
          return false;
        default:
          if (!CurrentIs(kTagColgroup)) return false;
          Pop();
          mode_ = Mode::kInTable;
          return tag != kTagColgroup;
      }
    case Mode::kInTableBody:
      switch (tag) {
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
          if (!InScope(tag, Scope::kTable)) return false;
          ClearStackBackTo({kTagTbody, kTagTfoot, kTagThead, kTagTemplate, kTagHtml});
          Pop();
          mode_ = Mode::kInTable;
          return false;
        case kTagTable:
          if (!InScope(kTagTbody, Scope::kTable) && !InScope(kTagThead, Scope::kTable) &&
              !InScope(kTagTfoot, Scope::kTable)) {
            return false;
          }
          ClearStackBackTo({kTagTbody, kTagTfoot, kTagThead, kTagTemplate, kTagHtml});
          Pop();
          mode_ = Mode::kInTable;
          return true;
        case kTagBody:
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagHtml:
        case kTagTd:
        case kTagTh:
        case kTagTr:
          return false;
        default:
          return InTableEndTag(tag);
      }
    case Mode::kInRow:
      switch (tag) {
        case kTagTr:
        case kTagTable:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
          // A section's end tag counts only if that section is open; then it closes the row first
          // and is tried again in kInTableBody.
          if (tag != kTagTr && tag != kTagTable && !InScope(tag, Scope::kTable)) return false;
          if (!InScope(kTagTr, Scope::kTable)) return false;
          ClearStackBackTo({kTagTr, kTagTemplate, kTagHtml});
          Pop();
          mode_ = Mode::kInTableBody;
          return tag != kTagTr;
        case kTagBody:
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagHtml:
        case kTagTd:
        case kTagTh:
          return false;
        default:
          return InTableEndTag(tag);
      }
    case Mode::kInCell:
      switch (tag) {
        case kTagTd:
        case kTagTh:
          // A cell is closed only by its own name, so "</td>" inside a th is ignored.
          if (!InScope(tag, Scope::kTable)) return false;
          GenerateImpliedEndTags();
          PopUntil(tag);
          ClearFormattingToMarker();
          mode_ = Mode::kInRow;
          return false;
        case kTagBody:
        case kTagCaption:
        case kTagCol:
        case kTagColgroup:
        case kTagHtml:
          return false;
        case kTagTable:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
        case kTagTr:
          if (!InScope(tag, Scope::kTable)) return false;
          // Closing goes outwards one level per round. For "</table>" in a cell, four rounds close
          // the cell, the row, the section and then the table.
          CloseCell();
          return true;
        default:
          return InBodyEndTag(tag);
      }
    case Mode::kInSelect:
      return InSelectEndTag(tag);
    case Mode::kInSelectInTable:
      switch (tag) {
        case kTagCaption:
        case kTagTable:
        case kTagTbody:
        case kTagTfoot:
        case kTagThead:
        case kTagTr:
        case kTagTd:
        case kTagTh:
          // The end tag ends the select only if it closes something open around it; otherwise both
          // are left as they are.
          if (!InScope(tag, Scope::kTable)) return false;
          PopUntil(kTagSelect);
          ResetInsertionMode();
          return true;
        default:
          return InSelectEndTag(tag);
      }
    case Mode::kInTemplate:
      if (tag == kTagTemplate) EndTemplate();
      return false;
    case Mode::kAfterBody:
      if (tag == kTagHtml) {
        mode_ = Mode::kAfterAfterBody;
        return false;
      }
      // Another end tag after the body is applied to the elements that are still open.
      mode_ = Mode::kInBody;
      return true;
    case Mode::kInFrameset:
      if (tag != kTagFrameset || stack_.size() <= 1) return false;
      Pop();
      // The end of a nested frameset leaves its parent current and the mode as it is.
      if (!CurrentIs(kTagFrameset)) {
        mode_ = Mode::kAfterFrameset;
        done_ = true;  // nothing after the outermost frameset is live
      }
      return false;
    case Mode::kAfterFrameset:
      if (tag == kTagHtml) mode_ = Mode::kAfterAfterFrameset;
      return false;
    case Mode::kAfterAfterBody:
      mode_ = Mode::kInBody;
      return true;
    case Mode::kAfterAfterFrameset:
      return false;
  }
  return false;
}

bool TreeBuilder::InBodyEndTag(std::uint32_t tag) {
  switch (tag) {
    case kTagTemplate:
      EndTemplate();
      return false;
    case kTagBody:
    case kTagHtml:
      // The body's end pops nothing, so content that follows can still go into it. The html end
      // tag takes a second round, in kAfterBody, to reach kAfterAfterBody.
      if (!InScope(kTagBody, Scope::kDefault)) return false;
      mode_ = Mode::kAfterBody;
      return tag == kTagHtml;
    case kTagAddress:
    case kTagArticle:
    case kTagAside:
    case kTagBlockquote:
    case kTagButton:
    case kTagCenter:
    case kTagDetails:
    case kTagDialog:
    case kTagDir:
    case kTagDiv:
    case kTagDl:
    case kTagFieldset:
    case kTagFigcaption:
    case kTagFigure:
    case kTagFooter:
    case kTagHeader:
    case kTagHgroup:
    case kTagListing:
    case kTagMain:
    case kTagMenu:
    case kTagNav:
    case kTagOl:
    case kTagPre:
    case kTagSearch:
    case kTagSection:
    case kTagSummary:
    case kTagUl:
      // Closes the element with whatever is still open in it: "<div><span></div>" closes both.
      // Without the scope test, PopUntil could empty the stack down to the root.
      if (!InScope(tag, Scope::kDefault)) return false;
      GenerateImpliedEndTags();
      PopUntil(tag);
      return false;
    case kTagForm:
      if (!TemplateOnStack()) {
        // form_id_ is cleared even if the form is out of scope, so a new form may start. The form
        // is removed by id and elements opened inside it stay open.
        const std::uint32_t node = form_id_;
        form_id_ = 0;
        if (node == 0 || !ElementInScope(node, Scope::kDefault)) return false;
        GenerateImpliedEndTags();
        RemoveFromStack(node);
        return false;
      }
      if (!InScope(kTagForm, Scope::kDefault)) return false;
      GenerateImpliedEndTags();
      PopUntil(kTagForm);
      return false;
    case kTagP:
      // An end tag without an open p makes an empty one, which ClosePElement then closes. If there
      // is no room for it, nothing may be popped.
      if (!InScope(kTagP, Scope::kButton) && !Push(kTagP)) return false;
      ClosePElement();
      return false;
    case kTagLi:
      if (!InScope(kTagLi, Scope::kListItem)) return false;
      GenerateImpliedEndTags(kTagLi);
      PopUntil(kTagLi);
      return false;
    case kTagDd:
    case kTagDt:
      if (!InScope(tag, Scope::kDefault)) return false;
      GenerateImpliedEndTags(tag);
      PopUntil(tag);
      return false;
    case kTagH1:
    case kTagH2:
    case kTagH3:
    case kTagH4:
    case kTagH5:
    case kTagH6:
      // A heading of one level is closed by the end tag of another, so "<h1>x</h2>" ends the h1.
      if (!InScope(kTagH1, Scope::kDefault) && !InScope(kTagH2, Scope::kDefault) &&
          !InScope(kTagH3, Scope::kDefault) && !InScope(kTagH4, Scope::kDefault) &&
          !InScope(kTagH5, Scope::kDefault) && !InScope(kTagH6, Scope::kDefault)) {
        return false;
      }
      GenerateImpliedEndTags();
      PopUntilOneOf({kTagH1, kTagH2, kTagH3, kTagH4, kTagH5, kTagH6});
      return false;
    case kTagA:
    case kTagB:
    case kTagBig:
    case kTagCode:
    case kTagEm:
    case kTagFont:
    case kTagI:
    case kTagNobr:
    case kTagS:
    case kTagSmall:
    case kTagStrike:
    case kTagStrong:
    case kTagTt:
    case kTagU:
      if (!AdoptionAgency(tag)) AnyOtherEndTag(tag);
      return false;
    case kTagApplet:
    case kTagMarquee:
    case kTagObject:
      if (!InScope(tag, Scope::kDefault)) return false;
      GenerateImpliedEndTags();
      PopUntil(tag);
      // Clears the marker that the start tag set, with the formatting opened since.
      ClearFormattingToMarker();
      return false;
    case kTagBr:  // read as a br start tag
      ReconstructFormatting();
      frameset_ok_ = false;
      return false;
    default:
      AnyOtherEndTag(tag);
      return false;
  }
}

bool TreeBuilder::InTableEndTag(std::uint32_t tag) {
  switch (tag) {
    case kTagTable:
      // Without the scope test, a stray end tag inside a template would close the table around the
      // template.
      if (!InScope(kTagTable, Scope::kTable)) return false;
      PopUntil(kTagTable);
      ResetInsertionMode();
      return false;
    case kTagBody:
    case kTagCaption:
    case kTagCol:
    case kTagColgroup:
    case kTagHtml:
    case kTagTbody:
    case kTagTd:
    case kTagTfoot:
    case kTagTh:
    case kTagThead:
    case kTagTr:
      return false;
    case kTagTemplate:
      EndTemplate();
      return false;
    default:
      // Other end tags follow the rules of the body, as their start tags did.
      return InBodyEndTag(tag);
  }
}

bool TreeBuilder::InSelectEndTag(std::uint32_t tag) {
  switch (tag) {
    case kTagOptgroup:
      // The group can be closed past an open option, but only if that option lies directly in it.
      if (CurrentIs(kTagOption) && stack_.size() >= 2 &&
          stack_[stack_.size() - 2].ns == Ns::kHtml &&
          stack_[stack_.size() - 2].tag == kTagOptgroup) {
        Pop();
      }
      if (CurrentIs(kTagOptgroup)) Pop();
      return false;
    case kTagOption:
      if (CurrentIs(kTagOption)) Pop();
      return false;
    case kTagSelect:
      // In this scope just optgroup and option may lie above the select; anything else there makes
      // the end tag ineffective.
      if (!InScope(kTagSelect, Scope::kSelect)) return false;
      PopUntil(kTagSelect);
      ResetInsertionMode();
      return false;
    case kTagTemplate:
      EndTemplate();
      return false;
    default:
      return false;
  }
}

}  // namespace trelliq::pipeline::html
