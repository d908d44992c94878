// The part of the HTML standard's tree construction that decides, for link
// extraction, which tags become live HTML elements of the document and how
// the tokenizer reads what follows them: the insertion modes, the stack of
// open elements and the list of active formatting elements, without the
// tree itself. Foster parenting only moves nodes, so it is left out; a
// page's links come in the order of their start tags.
//
// Bounds that keep every token's work and the memory small on any page: at
// most kMaxOpenElements open elements (a start tag beyond that counts as
// an element that closes at once; browsers cap the depth of their trees
// too) and kMaxFormattingEntries active formatting elements (the oldest go
// first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/html_tokenizer.h"

namespace trelliq::pipeline::html {

inline constexpr std::size_t kMaxOpenElements = 512;
inline constexpr std::size_t kMaxFormattingEntries = 64;

// Told about the live elements of the document, in the order of their
// start tags. An element inside a template's content is not live: it is
// not part of the document until a script puts it there, and none runs.
class ElementListener {
 public:
  virtual ~ElementListener() = default;
  // A live HTML a, frame, iframe, meta or base element.
  virtual void OnElement(Tag tag, const TagToken& token) = 0;
  // A live HTML title element; true when its text is wanted. Its text then
  // comes in pieces to OnTitleText until the element ends.
  virtual bool OnTitle() = 0;
  virtual void OnTitleText(std::string_view utf8) = 0;
  // The body element was inserted; a frameset may discard it later, with
  // everything found since (OnBodyDiscarded).
  virtual void OnBodyInserted() = 0;
  virtual void OnBodyDiscarded() = 0;
};

// What a character token is to tree construction.
enum class TreeBuilderChar : std::uint8_t { kWhitespace, kNul, kOther };

// How the tokenizer goes on after a start tag.
struct ContentSwitch {
  ContentModel model = ContentModel::kData;
  bool title_text = false;  // the RCDATA text goes to OnTitleText
};

class TreeBuilder {
 public:
  explicit TreeBuilder(ElementListener& listener);

  ContentSwitch StartTag(const TagToken& token);
  void EndTag(std::uint32_t tag);
  // A run of character tokens between two other tokens. `references`: the
  // run was read in the data state, so "&" may start a character reference.
  // Needed only while WantsText().
  void Text(std::string_view bytes, bool references);
  // A DOCTYPE: the bytes between "<!DOCTYPE" and its ">", or the end of the
  // page when `at_end_of_input`.
  void Doctype(std::string_view inside, bool at_end_of_input);
  void TitleText(std::string_view utf8) { listener_.OnTitleText(utf8); }
  void Comment() { skip_newline_ = false; }

  // Whether character tokens can change anything now.
  bool WantsText() const;
  // Whether the current node is not an HTML element (CDATA sections are
  // read only there).
  bool InForeignContent() const;
  // True once nothing that follows can be live (after a frameset).
  bool Done() const { return done_; }

 private:
  enum class Mode : std::uint8_t {
    kInitial,
    kBeforeHtml,
    kBeforeHead,
    kInHead,
    kInHeadNoscript,
    kAfterHead,
    kInBody,
    kText,
    kInTable,
    kInCaption,
    kInColumnGroup,
    kInTableBody,
    kInRow,
    kInCell,
    kInSelect,
    kInSelectInTable,
    kInTemplate,
    kAfterBody,
    kInFrameset,
    kAfterFrameset,
    kAfterAfterBody,
    kAfterAfterFrameset,
  };
  enum class Ns : std::uint8_t { kHtml, kSvg, kMathMl };
  enum class Scope : std::uint8_t { kDefault, kListItem, kButton, kTable, kSelect };

  struct Element {
    std::uint32_t tag;
    std::uint32_t id;  // unique per element of the page
    Ns ns;
    bool html_integration_point;  // a MathML annotation-xml with an HTML encoding
  };
  struct FormattingEntry {
    std::uint32_t tag;            // kTagNone for a marker
    std::uint32_t id;             // the element it stands for
    std::string_view attributes;  // the start tag's text after its name
    bool open;                    // the element is on the stack of open elements
    bool signed_ = false;         // `signature` holds AttributeSignature(attributes)
    std::uint64_t signature = 0;
  };

  // Token processing: each returns true when the token is to be processed
  // again (in the mode it switched to).
  bool StartTagIn(Mode mode, const TagToken& token, ContentSwitch& out);
  bool EndTagIn(Mode mode, std::uint32_t tag);
  bool CharIn(Mode mode, TreeBuilderChar c);
  void ProcessStartTag(const TagToken& token, ContentSwitch& out);
  void ProcessEndTag(std::uint32_t tag);
  void ProcessChar(TreeBuilderChar c);
  void ForeignStartTag(const TagToken& token, ContentSwitch& out);
  void ForeignEndTag(std::uint32_t tag);
  void PopToHtmlContent();
  bool UsesHtmlRules(bool start_tag, std::uint32_t tag) const;
  bool CharsUseHtmlRules() const;

  bool InBodyStartTag(const TagToken& token, ContentSwitch& out);
  bool InBodyEndTag(std::uint32_t tag);
  void InBodyChar(TreeBuilderChar c);
  bool InHeadStartTag(const TagToken& token, ContentSwitch& out);
  bool InTableStartTag(const TagToken& token, ContentSwitch& out);
  bool InTableEndTag(std::uint32_t tag);
  bool InSelectStartTag(const TagToken& token, ContentSwitch& out);
  bool InSelectEndTag(std::uint32_t tag);
  void AnyOtherEndTag(std::uint32_t tag);
  void EndTemplate();
  void InsertHead();
  void InsertBody();
  void SwitchTemplateMode(Mode mode);
  void CloseCell();

  // The stack of open elements.
  bool Push(std::uint32_t tag, Ns ns = Ns::kHtml, bool integration_point = false);
  void Pop();
  const Element& Current() const { return stack_.back(); }
  bool CurrentIs(std::uint32_t tag) const;
  bool CurrentIsOneOf(std::initializer_list<std::uint32_t> tags) const;
  void PopUntil(std::uint32_t tag);
  void PopUntilOneOf(std::initializer_list<std::uint32_t> tags);
  void RemoveFromStack(std::uint32_t id);
  bool InScope(std::uint32_t tag, Scope scope) const;
  bool ElementInScope(std::uint32_t id, Scope scope) const;
  bool TemplateOnStack() const { return templates_ > 0; }
  void GenerateImpliedEndTags(std::uint32_t except = kTagNone);
  void GenerateAllImpliedEndTagsThoroughly();
  void ClosePElement();
  void CloseIfPInButtonScope();
  void ClearStackBackTo(std::initializer_list<std::uint32_t> tags);
  void ResetInsertionMode();
  void InsertTextElement(std::uint32_t tag, ContentModel model, ContentSwitch& out);
  void InsertFormatting(const TagToken& token);

  // The list of active formatting elements.
  void PushFormatting(std::uint32_t tag, std::string_view attributes);
  static std::uint64_t SignatureOf(FormattingEntry& entry);
  void PushMarker();
  void ClearFormattingToMarker();
  void ReconstructFormatting();
  bool ReconstructionPending() const;
  int FindFormatting(std::uint32_t tag) const;  // after the last marker; -1 when none
  int FormattingIndexOf(std::uint32_t id) const;
  void RemoveFormatting(std::uint32_t id);
  void Opened(const Element& element);
  void MarkClosed(const Element& element);
  // The adoption agency algorithm; false when the end tag is to be
  // processed as "any other end tag".
  bool AdoptionAgency(std::uint32_t tag);
  int StackIndexOf(std::uint32_t id) const;

  bool Live() const { return templates_ == 0; }
  static bool IsSpecial(const Element& element);
  static bool IsScopeBoundary(const Element& element, Scope scope);
  static bool IsMathMlTextIntegrationPoint(const Element& element);
  static bool IsHtmlIntegrationPoint(const Element& element);

  ElementListener& listener_;
  Mode mode_ = Mode::kInitial;
  Mode original_mode_ = Mode::kInitial;
  std::vector<Mode> template_modes_;
  std::vector<Element> stack_;
  std::vector<FormattingEntry> formatting_;
  std::uint32_t next_id_ = 1;
  std::uint32_t head_id_ = 0;  // 0: no head element yet
  std::uint32_t form_id_ = 0;  // the form element pointer; 0 when null
  int templates_ = 0;          // template elements on the stack
  // How many HTML elements of each known tag are on the stack: most scope
  // checks end here, without a walk.
  std::array<std::uint32_t, kFirstOtherTag> open_html_{};
  bool frameset_ok_ = true;
  bool quirks_ = false;
  bool skip_newline_ = false;  // a newline right after pre or listing is dropped
  bool text_pushed_ = false;   // the element of the text mode is on the stack
  bool done_ = false;
};

}  // namespace trelliq::pipeline::html
