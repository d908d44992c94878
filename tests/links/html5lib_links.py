#!/usr/bin/env python3
"""The links that html5lib's document holds, for the differential test.

Reads documents from the file named on the command line (or stdin), each
framed as "DOC <byte count>\\n" + the document's UTF-8 text + "\\n", parses
each with html5lib (namespaceHTMLElements on, scripting off) and prints, per
document, "DOC <index>", then one line per event in the order the parser
created the elements, then "END":

    B <hex>   a live base element's href, as written (decoded)
    A <hex>   an anchor's href
    F <hex>   a frame's or inline frame's src
    R <hex>   a meta refresh's URL, as the refresh steps read its content
    T <hex>   the text of the first title element

Values are hex-encoded UTF-8. Only HTML elements that are in the final
document count, and of those only the ones that a start tag made: the
copies that the parser makes of formatting elements (reconstructing them,
or in the adoption agency algorithm) are left out, since a page's own links
are those its start tags wrote.

html5lib 1.1 predates some changes of the HTML standard. Where its reading
differs from the standard's in ways that change the elements on the stack,
it is brought up to date here (each marked "standard:"); see
html_differential_test.cc for the list and for what is left as it is.
"""
import itertools
import resource
import signal
import sys

import html5lib
from html5lib import constants, html5parser
from html5lib.constants import namespaces
from html5lib.treebuilders import getTreeBuilder

HTML = namespaces["html"]
MATHML = namespaces["mathml"]
SVG = namespaces["svg"]

# --------------------------------------------------------------------------
# Elements that know the order of their making and whether they are copies.
# The DOM tree builder, since the ElementTree one loses foster-parented
# nodes once they move again.

_sequence = itertools.count()
_copying = [False]
# For each element that a start tag made: its place in that order (keyed by
# the DOM node's id; the node itself is kept so that the id stays its own).
# Copies made by cloneNode never come here.
_made = {}
_DomBuilder = getTreeBuilder("dom")


class OracleTreeBuilder(_DomBuilder):
    def generateImpliedEndTags(self, exclude=None):
        # standard: only HTML elements end by implication.
        while True:
            node = self.openElements[-1]
            if (node.namespace != self.defaultNamespace or node.name == exclude or
                    node.name not in ("dd", "dt", "li", "option", "optgroup", "p", "rp", "rt")):
                return
            self.openElements.pop()

    def elementClass(self, name, namespace=None):
        node = super().elementClass(name, namespace)
        if not _copying[0]:
            _made[id(node.element)] = (next(_sequence), node.element)
        return node

    def reconstructActiveFormattingElements(self):
        _copying[0] = True
        try:
            super().reconstructActiveFormattingElements()
        finally:
            _copying[0] = False


# --------------------------------------------------------------------------
# Where html5lib 1.1 reads differently from the current standard.

phases = html5parser.getPhases(False)
InBody = phases["inBody"]
InSelect = phases["inSelect"]
AfterBody = phases["afterBody"]
InForeign = phases["inForeignContent"]

# standard: the special category also holds these.
special = set(constants.specialElements)
for name in ("figcaption", "hgroup", "main", "summary", "keygen", "source", "track", "search"):
    special.add((HTML, name))
for name in ("mi", "mo", "mn", "ms", "mtext", "annotation-xml"):
    special.add((MATHML, name))
for name in ("desc", "title"):
    special.add((SVG, name))
html5parser.specialElements = frozenset(special)
specialElements = html5parser.specialElements


def end_tag_other(self, token):
    # standard: only an HTML element of that name ends here.
    for node in self.tree.openElements[::-1]:
        if node.name == token["name"] and node.namespace == self.tree.defaultNamespace:
            self.tree.generateImpliedEndTags(exclude=token["name"])
            while self.tree.openElements.pop() != node:
                pass
            break
        if node.nameTuple in specialElements:
            break


def adoption_agency(self, token):
    # standard: the current adoption agency algorithm (its first step, the
    # inner loop that runs up to the formatting element, the bookmark).
    tree = self.tree
    subject = token["name"]
    current = tree.openElements[-1]
    if (current.name == subject and current.namespace == tree.defaultNamespace and
            current not in tree.activeFormattingElements):
        tree.openElements.pop()
        return
    for _ in range(8):
        formatting = tree.elementInActiveFormattingElements(subject)
        if not formatting:
            self.endTagOther(token)
            return
        if formatting not in tree.openElements:
            tree.activeFormattingElements.remove(formatting)
            return
        if not tree.elementInScope(formatting):
            return
        index = tree.openElements.index(formatting)
        furthest = None
        for element in tree.openElements[index:]:
            if element.nameTuple in specialElements:
                furthest = element
                break
        if furthest is None:
            element = tree.openElements.pop()
            while element != formatting:
                element = tree.openElements.pop()
            tree.activeFormattingElements.remove(element)
            return
        common_ancestor = tree.openElements[index - 1]
        bookmark = tree.activeFormattingElements.index(formatting)
        last_node = node = furthest
        node_index = tree.openElements.index(node)
        inner = 0
        while True:
            inner += 1
            node_index -= 1
            node = tree.openElements[node_index]
            if node == formatting:
                break
            if inner > 3 and node in tree.activeFormattingElements:
                at = tree.activeFormattingElements.index(node)
                tree.activeFormattingElements.remove(node)
                if at < bookmark:
                    bookmark -= 1
            if node not in tree.activeFormattingElements:
                tree.openElements.remove(node)
                continue
            clone = node.cloneNode()
            at = tree.activeFormattingElements.index(node)
            tree.activeFormattingElements[at] = clone
            tree.openElements[tree.openElements.index(node)] = clone
            node = clone
            if last_node == furthest:
                bookmark = at + 1
            if last_node.parent:
                last_node.parent.removeChild(last_node)
            node.appendChild(last_node)
            last_node = node
        if last_node.parent:
            last_node.parent.removeChild(last_node)
        if common_ancestor.name in ("table", "tbody", "tfoot", "thead", "tr"):
            parent, before = tree.getTableMisnestedNodePosition()
            if before is None:
                parent.appendChild(last_node)
            else:
                parent.insertBefore(last_node, before)
        else:
            common_ancestor.appendChild(last_node)
        clone = formatting.cloneNode()
        furthest.reparentChildren(clone)
        furthest.appendChild(clone)
        at = tree.activeFormattingElements.index(formatting)
        tree.activeFormattingElements.remove(formatting)
        if at < bookmark:
            bookmark -= 1
        tree.activeFormattingElements.insert(bookmark, clone)
        tree.openElements.remove(formatting)
        tree.openElements.insert(tree.openElements.index(furthest) + 1, clone)


def end_tag_br(self, token):
    # standard: "</br>" is a br start tag, which ends the frameset-ok flag.
    self.tree.reconstructActiveFormattingElements()
    self.tree.insertElement(html5parser.impliedTagToken("br", "StartTag"))
    self.tree.openElements.pop()
    self.parser.framesetOK = False


def select_hr(self, token):
    # standard: hr in a select closes an option and an optgroup.
    if self.tree.openElements[-1].name == "option":
        self.tree.openElements.pop()
    if self.tree.openElements[-1].name == "optgroup":
        self.tree.openElements.pop()
    self.tree.insertElement(token)
    self.tree.openElements.pop()


def after_body_space(self, token):
    # standard: whitespace after the body is the body's, formatting and all.
    return self.parser.phases["inBody"].processSpaceCharacters(token)


_foreign_end_tag = InForeign.processEndTag


def foreign_end_tag(self, token):
    # standard: "</br>" and "</p>" leave foreign content, as their start tags do.
    if token["name"] in ("br", "p"):
        tree = self.tree
        while (tree.openElements[-1].namespace != tree.defaultNamespace and
               not self.parser.isHTMLIntegrationPoint(tree.openElements[-1]) and
               not self.parser.isMathMLTextIntegrationPoint(tree.openElements[-1])):
            tree.openElements.pop()
        return self.parser.phase.processEndTag(token)
    return _foreign_end_tag(self, token)


def reset_insertion_mode(self):
    # standard: only HTML elements decide the mode, and the root gives
    # "before head" or "after head".
    elements = self.tree.openElements
    html = self.tree.defaultNamespace
    modes = {"tr": "inRow", "tbody": "inTableBody", "thead": "inTableBody",
             "tfoot": "inTableBody", "caption": "inCaption", "colgroup": "inColumnGroup",
             "table": "inTable", "body": "inBody", "frameset": "inFrameset"}
    for index in range(len(elements) - 1, -1, -1):
        node = elements[index]
        last = index == 0
        if node.namespace != html:
            continue
        name = node.name
        if name == "select":
            if not last:
                for ancestor in elements[index - 1:0:-1]:
                    if ancestor.namespace == html and ancestor.name == "table":
                        self.phase = self.phases["inSelectInTable"]
                        return
            self.phase = self.phases["inSelect"]
            return
        if name in ("td", "th") and not last:
            self.phase = self.phases["inCell"]
            return
        if name == "head" and not last:
            self.phase = self.phases["inHead"]
            return
        if name in modes:
            self.phase = self.phases[modes[name]]
            return
        if name == "html":
            self.phase = self.phases["beforeHead" if self.tree.headPointer is None else "afterHead"]
            return
        if last:
            break
    self.phase = self.phases["inBody"]


html5parser.HTMLParser.resetInsertionMode = reset_insertion_mode


# standard: the table modes pop back to, and up to, HTML elements only (an
# SVG "tbody" is no table body).
def is_html(node, names):
    return node.namespace == HTML and node.name in names


def clear_stack_back_to(names):
    def clear(self):
        while not is_html(self.tree.openElements[-1], names):
            self.tree.openElements.pop()
    return clear


def pop_until(tree, names):
    while not is_html(tree.openElements.pop(), names):
        pass


def end_tag_table(self, token):
    if self.tree.elementInScope("table", variant="table"):
        self.tree.generateImpliedEndTags()
        pop_until(self.tree, ("table",))
        self.parser.resetInsertionMode()


def end_tag_caption(self, token):
    if self.tree.elementInScope("caption", variant="table"):
        self.tree.generateImpliedEndTags()
        pop_until(self.tree, ("caption",))
        self.tree.clearActiveFormattingElements()
        self.parser.phase = self.parser.phases["inTable"]


def end_tag_table_cell(self, token):
    if self.tree.elementInScope(token["name"], variant="table"):
        self.tree.generateImpliedEndTags(token["name"])
        pop_until(self.tree, (token["name"],))
        self.tree.clearActiveFormattingElements()
        self.parser.phase = self.parser.phases["inRow"]


InTable = phases["inTable"]
InCaption = phases["inCaption"]
InCell = phases["inCell"]
InTable.clearStackToTableContext = clear_stack_back_to(("table", "html"))
phases["inTableBody"].clearStackToTableBodyContext = clear_stack_back_to(
    ("tbody", "tfoot", "thead", "html"))
phases["inRow"].clearStackToTableRowContext = clear_stack_back_to(("tr", "html"))
vars(InTable)["endTagHandler"]["table"] = end_tag_table
InTable.endTagTable = end_tag_table
vars(InCaption)["endTagHandler"]["caption"] = end_tag_caption
InCaption.endTagCaption = end_tag_caption
for name in ("td", "th"):
    vars(InCell)["endTagHandler"][name] = end_tag_table_cell
InCell.endTagTableCell = end_tag_table_cell


def end_of_file(self):
    # The end of the page ends the parse; html5lib's own check here takes a
    # foreign "html" element for the root.
    return False


for mode in ("inTable", "inSelect", "inFrameset", "inColumnGroup"):
    phases[mode].processEOF = end_of_file
InBody.endTagOther = end_tag_other
vars(InBody)["endTagHandler"].default = end_tag_other
InBody.endTagFormatting = adoption_agency
for name in ("a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
             "strong", "tt", "u"):
    vars(InBody)["endTagHandler"][name] = adoption_agency
vars(InBody)["endTagHandler"]["br"] = end_tag_br
InBody.endTagBr = end_tag_br
vars(InSelect)["startTagHandler"]["hr"] = select_hr
AfterBody.processSpaceCharacters = after_body_space
InForeign.processEndTag = foreign_end_tag

# --------------------------------------------------------------------------
# The links of a document.

SPACE = " \t\n\f\r"


def refresh_url(content):
    """The URL of a meta refresh, by the standard's declarative refresh steps."""
    pos, n = 0, len(content)

    def skip_space(pos):
        while pos < n and content[pos] in SPACE:
            pos += 1
        return pos

    pos = skip_space(pos)
    start = pos
    while pos < n and content[pos] in "0123456789":
        pos += 1
    if pos == start and (pos >= n or content[pos] != "."):
        return None
    while pos < n and content[pos] in ".0123456789":
        pos += 1
    if pos < n:
        if content[pos] not in ";," + SPACE:
            return None
        pos = skip_space(pos)
        if pos < n and content[pos] in ";,":
            pos += 1
        pos = skip_space(pos)
    if pos >= n:
        return None

    def rest_after_quote(pos):
        quote = None
        if pos < n and content[pos] in "'\"":
            quote = content[pos]
            pos += 1
        url = content[pos:]
        if quote is not None:
            end = url.find(quote)
            if end >= 0:
                url = url[:end]
        return url

    if content[pos] not in "uU":
        return rest_after_quote(pos)
    # "url=" may introduce the URL; where it does not, the rest is the URL.
    whole = content[pos:]
    if content[pos:pos + 3].lower() != "url":
        return whole
    pos = skip_space(pos + 3)
    if pos < n and content[pos] == "=":
        return rest_after_quote(skip_space(pos + 1))
    return whole


def hex_of(text):
    return text.encode("utf-8", "surrogatepass").hex()


def events(text):
    _made.clear()
    builder = [None]

    def make_builder(namespace_html_elements):
        builder[0] = OracleTreeBuilder(namespace_html_elements)
        return builder[0]

    parser = html5lib.HTMLParser(tree=make_builder, namespaceHTMLElements=True)
    parser.parse(text)
    found = []
    stack = [builder[0].dom]
    while stack:
        node = stack.pop()
        stack.extend(reversed(node.childNodes))
        if node.nodeType != node.ELEMENT_NODE or node.namespaceURI != HTML:
            continue
        made = _made.get(id(node))
        if made is None or made[1] is not node:
            continue  # a copy
        if node.localName in ("a", "frame", "iframe", "meta", "base", "title"):
            found.append((made[0], node))
    found.sort(key=lambda pair: pair[0])
    lines = []
    title_done = False
    for _, element in found:
        name = element.localName

        def value(attribute):
            return element.getAttribute(attribute) if element.hasAttribute(attribute) else None

        if name == "base" and value("href") is not None:
            lines.append("B " + hex_of(value("href")))
        elif name == "a" and value("href") is not None:
            lines.append("A " + hex_of(value("href")))
        elif name in ("frame", "iframe") and value("src") is not None:
            lines.append("F " + hex_of(value("src")))
        elif name == "meta":
            equiv = value("http-equiv")
            if equiv is None or equiv.strip(SPACE).lower() != "refresh" or value("content") is None:
                continue
            url = refresh_url(value("content"))
            if url is not None and url.strip(SPACE):
                lines.append("R " + hex_of(url.strip(SPACE)))
        elif name == "title" and not title_done:
            title_done = True
            text = "".join(child.data for child in element.childNodes
                           if child.nodeType == child.TEXT_NODE)
            lines.append("T " + hex_of(text))
    return lines


class Timeout(Exception):
    pass


def on_alarm(signum, frame):
    raise Timeout("no result within %d s" % SECONDS_PER_PAGE)


SECONDS_PER_PAGE = 20


def main():
    # A page that made html5lib run away must not take the machine with it.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    signal.signal(signal.SIGALRM, on_alarm)
    source = open(sys.argv[1], "rb") if len(sys.argv) > 1 else sys.stdin.buffer
    out = sys.stdout
    index = 0
    while True:
        header = source.readline()
        if not header:
            break
        size = int(header.split()[1])
        text = source.read(size).decode("utf-8", "surrogatepass")
        source.read(1)
        out.write("DOC %d\n" % index)
        signal.alarm(SECONDS_PER_PAGE)
        try:
            lines = events(text)
        except (Exception, Timeout) as error:  # html5lib's own faults: no comparison
            lines = ["ERROR " + hex_of(repr(error))]
        signal.alarm(0)
        for line in lines:
            out.write(line + "\n")
        out.write("END\n")
        index += 1
    out.flush()


if __name__ == "__main__":
    main()
