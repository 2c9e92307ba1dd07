// Exact HTML for short pages: each case is a piece of roff after a page header.
#include "roffweb.h"

#include <gtest/gtest.h>

namespace {

// Pins the converter's HTML byte for byte, so a changed blank or newline fails a test. Most tests
// hand tables of snippets to check_cases, which runs each through body and compares what is left
// once the fixed header and the table of contents are cut away. Tests about the header, the
// contents list, error pages or the document name call convert themselves, because body would
// remove or reject those parts. Warnings come back apart from the page, in the result's err, and
// are compared only where a test asks for them.
constexpr const char* kHeader =
    "<HTML><HEAD><TITLE>Manpage of T</TITLE>\n</HEAD><BODY BGCOLOR=\"#FFFFFF\">\nName: "
    "<B>T</B><BR>\nSection: User Commands  (1)\n<HR>\n";
// The rule alone would not do as an end mark, since \l and table rules also give <HR>; the index
// anchor makes it distinct.
constexpr const char* kTocStart = "<HR>\n<A NAME=\"index\">&nbsp;</A><H2>Table of Contents</H2>";

// The converted snippet between the page header and the table of contents, without the newline
// that ends the TH request and the empty paragraph of the page's final newline.
std::string body(const std::string& snippet, std::string* err = nullptr) {
    roffweb::Result r = roffweb::convert(".TH T 1\n" + snippet, "");
    // Stored before the early returns below, so the caller gets the warnings even when the page
    // has the wrong shape.
    if (err) *err = r.err;
    std::string out = r.out;
    // A search that may match only at position 0 is a test for a prefix. The marker text goes back
    // with the whole output, so the comparison in the caller fails and shows what came out
    // instead.
    if (out.rfind(kHeader, 0) != 0) return "NO HEADER: " + out;
    out.erase(0, std::string(kHeader).size());
    size_t toc = out.find(kTocStart);
    if (toc == std::string::npos) return "NO TOC: " + out;
    out.resize(toc);
    // Only one newline goes. Those left belong to the snippet's own requests: two string
    // definitions and then their use give "\n\nab", one newline for each definition.
    if (out.rfind("\n", 0) == 0) out.erase(0, 1);
    const std::string tail = "\n<P>\n\n";
    // The size test keeps the subtraction from wrapping on short output. Only a paragraph at the
    // very end is cut: after .HP the list is still open at the end of the page, so its <P> stands
    // before </DL> and stays in the expected text.
    if (out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
        out.resize(out.size() - tail.size());
    return out;
}

// The expected HTML is a std::string because some cases build it at run time, such as an indent of
// 1000 blanks.
struct Case {
    const char* name;
    const char* roff;
    std::string html;
};

// Each case is converted as a page of its own, so it has to define the macros, strings and
// registers it uses. EXPECT_EQ goes on after a failure, so one run reports all the cases that
// differ.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(body(c.roff), c.html) << c.name << ": " << c.roff;
}

// Tabs are filled up to the next multiple of 8 in output columns, not bytes: "abc" needs 5 blanks,
// a full "abcdefgh" needs 8 more, and \(co needs 7, because its six-character entity &#169; counts
// as one column. In no-fill text the fill is plain blanks, elsewhere &nbsp; inside <TT>.
TEST(Scanner, TextIsEscapedAndLaidOut) {
    check_cases({
        {"entities", "a<b & c \"q\" d>e\n", "a&lt;b &amp; c &quot;q&quot; d&gt;e"},
        {"high byte", "caf\xe9\n", "caf&#233;"},
        {"control bytes vanish", "a\x01\x07\x1f\x7fz\n", "az"},
        {"empty line", "x\n\ny\n", "x\n<P>\ny"},
        {"leading blanks", "  lead\n", "<BR>&nbsp;&nbsp;lead"},
        {"tab at column 3", "x\nabc\td\n", "x\nabc<TT>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</TT>d<BR>"},
        {"tab in no-fill", ".nf\na\n\tb\n.fi\n", "<PRE>\na\n        b\n</PRE>\n"},
        {"line ends on a tab stop", ".nf\nabcdefgh\tx\n.fi\n",
         "<PRE>\nabcdefgh        x\n</PRE>\n"},
        {"tab after a special character", "x\n\\(co\tx\n",
         "x\n&#169;<TT>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</TT>x<BR>"},
        {"no-break control", "'B x\n", "<B>x</B>\n"},
        {"mdoc closing mark", ".Dt T 1\n.Nm foo , bar .\n", "\n<B>foo , bar. </B>\n"},
    });
}

// The string is defined before .TH and used after it, so reading ahead of the header must keep
// definitions while it throws the text away.
TEST(Scanner, NothingBeforeTheHeaderButDefinitionsCount) {
    roffweb::Result r = roffweb::convert("dropped text\n.ds xx kept\n.TH T 1\n\\*(xx\n", "");
    EXPECT_EQ(r.out.find("dropped"), std::string::npos);
    EXPECT_NE(r.out.find("\nkept\n"), std::string::npos);
}

TEST(Scanner, LongLinesGoOutInPieces) {
    // The link pass sees an output line in pieces of 10001 characters: an address that
    // straddles the cut is not found, the same address inside a piece is.
    const std::string address = " ab@cdef.org\n";
    // 9997 letters, the blank, "ab" and the @ make 10001 characters, so the first piece ends right
    // after the @ and neither piece holds a full address.
    roffweb::Result cut = roffweb::convert(".TH T 1\n" + std::string(9997, 'x') + address, "");
    // Here the address ends at character 9012, well inside the first piece.
    roffweb::Result whole = roffweb::convert(".TH T 1\n" + std::string(9000, 'x') + address, "");
    EXPECT_EQ(cut.out.find("mailto:"), std::string::npos);
    EXPECT_NE(whole.out.find("mailto:ab@cdef.org"), std::string::npos);
    // The cut may cost the link but no text: the characters on both sides of it must still join
    // up.
    EXPECT_NE(cut.out.find(std::string(9997, 'x') + " ab@cdef.org"), std::string::npos);
}

TEST(Requests, TextAndFontRequests) {
    check_cases({
        {"B alone", ".B\nnext\n", "<B>next</B>\n"},
        {"B quoted", ".B \"a b\" c\n", "<B>a b c</B>\n"},
        {"comment ends the request line", ".B bold \\\" note\nnext\n", "<B>bold </B>\n\nnext"},
        {"BR", ".BR ls (1)\n", "<B><A HREF=\"man:ls(1)\">ls</A></B>(1)\n"},
        {"OP", ".OP -a file\n", "[ <B>-a</B> <I>file</I> ]\n"},
        {"SM", ".SM small\n", "<FONT SIZE=-1>small</FONT>"},
        {"Ar empty", ".Ar\n", "<I>file ...</I>\n"},
        {"Xr", ".Xr ls 1 ,\n", "<A HREF=\"man:ls(1)\">ls</A>(1),\n"},
        {"Fl", ".Dt T 1\n.Fl v\n", "\n-<B>v</B>\n"},
        {"Dq", ".Dt T 1\n.Dq word\n", "\n``word''\n"},
        {"Nm keeps its name", ".Dt T 1\n.Sh SYNOPSIS\n.Nm \"a<b\"\n.Nm\n",
         "\n<A "
         "NAME=\"lbAB\">&nbsp;</A>\n<H2>SYNOPSIS</H2>\n\n<B>a&lt;b</B>\n\n<BR><B>a&lt;b</B>\n"},
        {"Op", ".Dt T 1\n.Op Fl x\n", "\n[-<B>x</B>\n\n]\n"},
        {"ti", ".ti 3\nx\n", "<BR>\n&nbsp;&nbsp;&nbsp;\nx"},
    });
}

// Lists begun by .HP, .TP and .IP have no end request, so the end of the page closes them. In the
// .ce case the empty line does not use up the count of 2: "one" and "two" are centred and "three"
// is not.
TEST(Requests, ParagraphsListsAndDisplays) {
    check_cases({
        {"HP", ".HP\nhang\n", "<DL COMPACT><DT>\n\n<DD>hang\n<P>\n</DL>\n\n"},
        {"TP", ".TP\n.B tag\nbody\n", "<DL COMPACT>\n<DT><B>tag</B>\n\n<DD>\nbody\n<P>\n</DL>\n\n"},
        {"IP", ".IP \\(bu 4\nitem\n", "<DL COMPACT>\n<DT>*<DD>\nitem\n<P>\n</DL>\n\n"},
        {"RS RE", ".RS\nin\n.RE\n", "<DL COMPACT><DT><DD>\nin\n</DL>\n"},
        {"br", ".br\nx\n", "<BR>\n\nx"},
        {"sp", ".sp\nx\n", "<P>\nx"},
        {"ce two", ".ce 2\n\none\ntwo\nthree\n", "<CENTER>\none<BR>\ntwo<BR>\n</CENTER>\n\nthree"},
        {"Bd inside nf", ".nf\n.Bd -literal\nx\n.Ed\n", "<PRE>\n\nx\n"},
        {"bullet list", ".Dt T 1\n.Bl -bullet\n.It\none\n.El\n",
         "\n<UL>\n<P>\n\n<LI>\n\none\n</UL>\n<P>\n"},
    });
}

// Arithmetic has no precedence: 3+4*2 is (3+4)*2 = 14. With .ta 4 +4 the stops are 4 and 8, so "a"
// and then "b" are each followed by 3 blanks. A size for .ps up to 5 is taken as a step, a larger
// one as its distance from 10, so 6 gives -4. The doubled backslashes in the macro body keep \$1
// unread until the macro is called.
TEST(Requests, DefinitionsConditionsAndControl) {
    check_cases({
        {"if n runs", ".if n .B nroff\n.if t .B troff\n", "<B>nroff</B>\n\n\n"},
        {"ie el", ".ie 0 A\n.el B\n", "\nB"},
        {"if block", ".if n \\{\\\n.B x\n.\\}\ny\n", "<B>x</B>\n\n\n\ny"},
        {"false block", ".if t \\{\\\n.B x\n.\\}\ny\n", "\ny"},
        {"macro args", ".de xx\n\\\\$2-\\\\$1\n..\n.xx one two\n", "\ntwo-one\n"},
        {"string", ".ds xx hello\nx\n\\*(xx\tz\n", "\nx\nhello<TT>&nbsp;&nbsp;&nbsp;</TT>z<BR>"},
        {"string append", ".ds xx a\n.as xx b\n\\*(xx\n", "\n\nab"},
        {"registers", ".nr a 3+4*2\n.if \\na=14 yes\n", "\nyes"},
        {"tab stops", ".ta 4 +4\n\na\tb\tc\n",
         "\n<P>\na<TT>&nbsp;&nbsp;&nbsp;</TT>b<TT>&nbsp;&nbsp;&nbsp;</TT>c<BR>"},
        {"so", ".so other.man\ntext\n", "<B> WARNING - a .so macro slipped through!</B>\n\ntext"},
        {"ig", ".ig\nhidden\n..\nshown\n", "\nshown"},
        {"ec", ".ec !\n!fBb!fR\n", "\n<B>b</B>"},
        {"IX", ".IX a b\n.IX c\n", "<A NAME=\"ixAAB\"></A>\n<A NAME=\"ixAAC\"></A>"},
        {"TX", ".TX MMBG x<y\n.TX NEW\n", "<I>Mail and Messages</I>x&lt;y\n<I>NEW</I>"},
        {"diversion", ".di xx\nsaved\n.di\n[\\*(xx]\n", "\n[saved\n]"},
        {"rn onto an existing name", ".ds a A\n.ds b B\n.rn a b\n[\\*b][\\*a]\n", "\n\n\n[A][]"},
        {"rm", ".ds a A\n.rm a\n[\\*a]\n", "\n\n[]"},
        {"ps up to 5 is an increase", ".ps 5\nx\n.ps\n", "<FONT SIZE=+5>\nx\n</FONT>"},
        {"ps above 5 counts from 10", ".ps 6\nx\n.ps\n", "<FONT SIZE=-4>\nx\n</FONT>"},
        {"ps signed", ".ps +6\nx\n.ps 0\n.ps -1\ny\n",
         "<FONT SIZE=+6>\nx\n</FONT>\n<FONT SIZE=-1>\ny\n<P>\n</FONT>\n"},
    });
}

// The macro calls itself once per level, so the chain meets the depth limit once and gives exactly
// one warning. Only that call is skipped: the text after it must still appear.
TEST(Requests, SelfCallingMacroStopsWithAWarning) {
    std::string err;
    std::string out = body(".de xx\n.xx\n..\n.xx\nafter\n", &err);
    EXPECT_NE(out.find("after"), std::string::npos);
    EXPECT_EQ(err, "roffweb: macros nested too deeply, call skipped.\n");
}

// Steps in size add up but stop at 9, so \s+9\s+9 gives +9 and not +18, while \s12 is 2 above the
// base of 10. A size change inside bold closes <B> first and opens it again inside <FONT>, which
// keeps the tags nested. A comment in text takes its newline along and joins the lines, unlike one
// on a request line. \z drops the character after it, and the name of an undefined special
// character is printed escaped.
TEST(Escapes, CharactersStringsFontsAndSizes) {
    check_cases({
        {"special", "\\(em\n", "-"},
        {"undefined special", "\\(xx|\n", "xx|"},
        {"undefined special escaped", "\\(<a\\(a\"\\(&b\n", "&lt;aa&quot;&amp;b"},
        {"entity special", "\\(*m\\(co\n", "&#181;&#169;"},
        {"quotes strings", "\\*(lq\\*(rq\\*(zz\\*R\n", "``''&#174;"},
        {"fonts", "\\fBbold\\fIit\\fR\n", "<B>bold</B><I>it</I>"},
        {"numbered fonts", "\\f3b\\f2i\\f1r\\f(CWt\\fP\n", "<B>b</B><I>i</I>r<TT>t</TT>"},
        {"size up and back", "\\s+2big\\s0\n", "<FONT SIZE=+2>big</FONT>"},
        {"size limit", "\\s+9\\s+9x\\s0\n", "<FONT SIZE=+9>x</FONT>"},
        {"size twelve", "\\s12a\\s10b\n", "<FONT SIZE=+2>a</FONT>b"},
        {"size in bold", "\\fB\\s+1x\\fR\\s0\n", "<B></B><FONT SIZE=+1><B>x</B></FONT>"},
        {"nbsp and breaks", "a\\ b\\pc\n", "a&nbsp;b<BR>\nc"},
        {"skipped", "a\\h'3n'b\\v'1'c\\&d\\zxe\n", "abcde"},
        {"rule", "\\l'3i'x\n", "<HR>x"},
        {"comment", "text \\\" gone\nnext\n", "text next"},
        {"continuation", "one\\c\ntwo\n", "onetwo"},
        {"width", ".if \\w'abc'=3 w3\n.if \\w'\\(em'=1 w1\n", "w3\nw1"},
        {"line length", ".if \\n(.l=70 l70\n", "l70"},
    });
}

// A comparison yields 1 or 0 that can be used further: (1<2)+1 is 2. An inch is 10 units, also in
// fractions, so 1.5i is 15. Dividing by zero keeps the left operand.
TEST(Escapes, Expressions) {
    check_cases({
        {"left to right", ".if 3+4*2=14 yes\n", "yes"},
        {"inches", ".if 1i=10 inch\n.if 1.5i=15 half\n", "inch\nhalf"},
        {"parentheses", ".if (1<2)+1=2 ok\n", "ok"},
        {"not", ".if !0 not\n", "not"},
        {"division by zero", ".if 7/0=7 left\n", "left"},
        {"string equal", ".if 'a'a' same\n.if 'a'b' differ\n", "same\n"},
        {"string of escapes", ".ds xx v\n.if '\\*(xx'v' str\n", "\nstr"},
    });
    std::string err;
    // The page itself is ignored here. After the 3 an operator is due, so the parenthesis is
    // reported as an unknown one.
    body(".if 3(4) x\n", &err);
    EXPECT_EQ(err, "roffweb: unknown operator (.\n");
}

// The limits are 1073741823 and -1073741824, that is 2^30-1 and -2^30, so the sum of two such
// values still fits an int. The literal 9999999999 is cut to the upper limit as well, which is why
// a product compared with it by < is false and by == is true.
TEST(Escapes, NumbersSaturateInsteadOfOverflowing) {
    // Every operator and the inch unit on numbers far beyond an int: each term and each result
    // stays within half the range of an int.
    const char* const kTrue[] = {
        "2000000000*9999999999>0",
        "9999999999*9999999999=1073741823",
        "-9999999999*9999999999=-1073741824",
        "(9999999999*9999999999)*(9999999999*9999999999)=1073741823",
        "9999999999+9999999999=1073741823",
        "-9999999999-9999999999=-1073741824",
        "9999999999/-1=-1073741823",
        "-9999999999/-1=1073741823",
        "-9999999999%-1=0",
        "9999999999i=1073741823",
        "99999999999999999999.5i*99999999999999999999=1073741823",
        "9999999999*9999999999>=9999999999",
        "9999999999*9999999999<=9999999999",
        "(9999999999*9999999999<9999999999)=0",
        "9999999999*9999999999==9999999999",
        "9999999999*9999999999&9999999999",
        "0:9999999999*9999999999",
        "\\w'x'*9999999999*9999999999=1073741823",
    };
    // The word comes out only when the condition holds; a wrong or wrapped value leaves it out and
    // the comparison fails.
    for (const char* e : kTrue)
        EXPECT_EQ(body(std::string(".if ") + e + " yes\n"), "yes") << e;
    // Indents and tab fills end at 1000 blanks however large the number, so a short request cannot
    // produce a huge page.
    const std::string indent1000 = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i)
            s += "&nbsp;";
        return s;
    }();
    // In the register case the increment is cut to 1073741823 before it is added to 1073741800,
    // and the register must still read as positive. The \n+a line itself prints nothing.
    check_cases({
        {"ti", ".ti 2000000000*9999999999\nx\n", "<BR>\n" + indent1000 + "\nx"},
        {"ta", ".ta 2000000000*9999999999 +2000000000 +2000000000\n\tx\n",
         "\n<TT>" + indent1000 + "</TT>x<BR>"},
        {"register increment", ".nr a 1073741800 2000000000*9999999999\n\\n+a\n.if \\na>0 pos\n",
         "\n\npos"},
    });
}

TEST(Page, HeaderSectionsAndErrorPages) {
    // The header has to start the output, so the match is tied to position 0; the cases below only
    // look for their text anywhere in the page.
    roffweb::Result ls = roffweb::convert(".TH LS 1\n", "");
    EXPECT_EQ(ls.out.rfind("<HTML><HEAD><TITLE>Manpage of LS</TITLE>\n</HEAD><BODY "
                           "BGCOLOR=\"#FFFFFF\">\nName: <B>LS</B><BR>\nSection: User Commands  "
                           "(1)\n<HR>\n",
                           0),
              0u);
    // A fifth argument to .TH replaces the section's usual title. Quotes around an argument or
    // inside the name are dropped, while <, > and & are escaped.
    const std::pair<const char*, const char*> sections[] = {
        {".TH X 3S\n", "Section: Standard I/O Functions (3S)\n"},
        {".TH X 9\n", "Section: Misc. Reference Manual Pages (9)\n"},
        {".TH X 1 a b \"Own Name\"\n", "Section: Own Name (1)\n"},
        {".TH X \"5\"\n", "Section: File Formats (5)\n"},
        {".TH <X>&\"y\" 1\n", "Manpage of &lt;X&gt;&amp;y</TITLE>"},
        {".Dt X 1\n", "<HR>\n<BR>BSD mandoc<BR>"},
    };
    for (const auto& [roff, html] : sections)
        EXPECT_NE(roffweb::convert(roff, "").out.find(html), std::string::npos) << roff;

    // Empty input and text without a title request give two different error pages. Both still end
    // in </HTML> and a newline, which the fuzz target takes as the sign of a finished page.
    EXPECT_EQ(roffweb::convert("", "").out,
              "<HTML><HEAD><TITLE>Bad manpage.</TITLE>\n</HEAD><BODY BGCOLOR=\"#FFFFFF\">\n"
              "<H1>Bad manpage.</H1>\nSorry, unable to convert the manpage.\n</BODY></HTML>\n");
    EXPECT_EQ(roffweb::convert("plain text\n", "").out,
              "<HTML><HEAD><TITLE>Invalid Manpage</TITLE></HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">"
              "<H1>Invalid Manpage</H1>\nYou tried to retrieve an incorrect manpage.\nThe page "
              "does not contain a manpage header and will\nnot produce any output.\nIf the page "
              "is a formatted manpage, you might want to use\na different roffweb (or plainweb) "
              "converter.\n</BODY>\n</HTML>\n");
}

TEST(Page, HeadingsAndTableOfContents) {
    // The document name goes in front of each link in the contents, while the anchors in the page
    // carry only their label. Labels count on across both heading levels, from lbAB to lbAD, and
    // the .SS entry gets a nested list. "SEE ALSO" stays in capitals in its heading but becomes
    // "See also" in the contents.
    roffweb::Result r =
        roffweb::convert(".TH LS 1\n.SH NAME\nls\n.SS Sub\nx\n.SH \"SEE ALSO\"\ny\n", "ls.html");
    EXPECT_EQ(r.out, "<HTML><HEAD><TITLE>Manpage of LS</TITLE>\n</HEAD><BODY "
                     "BGCOLOR=\"#FFFFFF\">\nName: <B>LS</B><BR>\nSection: User Commands  (1)\n"
                     "<HR>\n\n<A NAME=\"lbAB\">&nbsp;</A>\n<H2>NAME</H2>\n\nls\n<A "
                     "NAME=\"lbAC\">&nbsp;</A>\n<H3>Sub</H3>\n\nx\n<A "
                     "NAME=\"lbAD\">&nbsp;</A>\n<H2>SEE ALSO</H2>\n\ny\n<P>\n\n<HR>\n<A "
                     "NAME=\"index\">&nbsp;</A><H2>Table of Contents</H2>\n<OL>\n<LI><A "
                     "HREF=\"ls.html#lbAB\">Name</A>\n<OL>\n<LI><A "
                     "HREF=\"ls.html#lbAC\">Sub</A>\n</OL>\n<LI><A "
                     "HREF=\"ls.html#lbAD\">See also</A>\n</OL>\n</BODY>\n</HTML>\n");
    // A heading closes what is open, fonts inside lists first.
    EXPECT_EQ(body(".TP\n\\fIx\n.SH N\n"),
              "<DL COMPACT>\n<DT><I>x<DD>\n</I></DL>\n<A NAME=\"lbAB\">&nbsp;</A>\n<H2>N</H2>\n");
}

TEST(Page, LinkPass) {
    check_cases({
        {"url and host", "see http://example.org/a?b and www.example.com.\n",
         "see <A HREF=\"http://example.org/a?b\">http://example.org/a?b</A> and <A "
         "HREF=\"http://www.example.com\">www.example.com</A>."},
        {"short scheme", "ab://x z://y\n", "ab://x z://y"},
        {"mail", "mail ab@cdef.org. a@bcde.org x@y\n",
         "mail <A HREF=\"mailto:ab@cdef.org\">ab@cdef.org</A>. a@bcde.org x@y"},
        {"ftp host", "ftp.x.org www.\n", "<A HREF=\"ftp://ftp.x.org\">ftp.x.org</A> www."},
        {"manual references", "printf(3S) name(3X11) f(x) name(3Xab cd) ls(1) x(n)\n",
         "<A HREF=\"man:printf(3s)\">printf</A>(3S) <A HREF=\"man:name(3)\">name</A>(3X11) f(x) "
         "name(3Xab cd) <A HREF=\"man:ls(1)\">ls</A>(1) <A HREF=\"man:x(n)\">x</A>(n)"},
        {"include", "#include <stdio.h>\n",
         "#include &lt;<A HREF=\"file:/usr/include/stdio.h\">stdio.h</A>&gt;"},
        // An index anchor glued into the name by \c keeps its quotes out of the link's address.
        {"include around an anchor", ".nf\n<x\\c\n.IX\ny.h>\n",
         "<PRE>\n&lt;<A HREF=\"file:/usr/include/x<A NAME=&quot;ixAAB&quot;></A>y.h\">x<A "
         "NAME=\"ixAAB\"></A>y.h</A>&gt;\n\n</PRE>\n"},
    });
}

TEST(Page, DocumentNameIsEscapedInTheLinks) {
    // The control byte is added as a separate character because "\x01b" would be read as the
    // single byte 0x1b. It must vanish from the link, while quotes, angle brackets and the
    // ampersand become entities.
    const std::string name = std::string("a\"><script>&") + '\x01' + "b";
    roffweb::Result r = roffweb::convert(".TH T 1\n.SH A\n", name);
    EXPECT_EQ(r.out.find("<script>"), std::string::npos);
    EXPECT_NE(r.out.find("<LI><A HREF=\"a&quot;&gt;&lt;script&gt;&amp;b#lbAB\">A</A>\n"),
              std::string::npos)
        << r.out;
}

// The first data row uses the first format row and so on, and the last format row serves all rows
// after it. A field that falls on a ^ cell still uses up its place in the data: "\tc" leaves the
// spanned first column empty and puts c in the second. Box options wrap the table in further
// tables, one for box and two for doublebox. A request directly after .TS means there is no table,
// and that request runs as usual.
TEST(Tables, OptionsFormatsAndData) {
    check_cases({
        {"allbox", ".TS\nallbox;\nl l.\na\tb\n.TE\n",
         "<TABLE BORDER>\n<TR VALIGN=top><TD>a</TD><TD>b<BR></TD></TR>\n</TABLE>\n"},
        {"box expand", ".TS\nbox expand;\nl.\na\n.TE\n",
         "<TABLE BORDER><TR><TD><TABLE WIDTH=100%>\n<TR VALIGN=top><TD>a<BR></TD></TR>\n"
         "</TABLE></TABLE>\n"},
        {"doublebox center", ".TS\ncenter doublebox;\nl.\na\n.TE\n",
         "<CENTER><TABLE BORDER><TR><TD><TABLE BORDER><TR><TD><TABLE>\n<TR VALIGN=top><TD>a"
         "<BR></TD></TR>\n</TABLE></TABLE></TABLE></CENTER>\n"},
        {"column span", ".TS\nl s\nl l.\nwide\nx\ty\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD COLSPAN=2>wide<BR></TD></TR>\n<TR "
         "VALIGN=top><TD>x</TD><TD>y<BR></TD></TR>\n</TABLE>\n"},
        {"row span", ".TS\nl l\n^ l.\na\tb\n\tc\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD VALIGN=center ROWSPAN=2>a</TD><TD>b<BR></TD></TR>\n<TR "
         "VALIGN=top><TD>c</TD></TR>\n</TABLE>\n"},
        {"rule line", ".TS\nl l.\na\tb\n_\nc\td\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>a</TD><TD>b<BR></TD></TR>\n<TR VALIGN=top><TD "
         "COLSPAN=2><HR></TD></TR>\n<TR VALIGN=top><TD>c</TD><TD>d<BR></TD></TR>\n</TABLE>\n"},
        {"numeric", ".TS\nn.\n5\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD ALIGN=right>5&nbsp;&nbsp;&nbsp;&nbsp;<BR></TD></TR>\n"
         "</TABLE>\n"},
        {"unsigned size", ".TS\nlp8.\nsmall\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD><FONT SIZE=-9>small</FONT><BR></TD></TR>\n</TABLE>\n"},
        {"font and centre", ".TS\ncB.\nx\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD ALIGN=center><B>x</B><BR></TD></TR>\n</TABLE>\n"},
        {"last format row repeats", ".TS\nl\nl l.\na\nb\tc\nd\te\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>a</TD></TR>\n<TR VALIGN=top><TD>b</TD><TD>c<BR></TD></TR>\n"
         "<TR VALIGN=top><TD>d</TD><TD>e<BR></TD></TR>\n</TABLE>\n"},
        {"text block", ".TS\nc.\nT{\nbig\nT}\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD ALIGN=center>\nbig\n<BR></TD></TR>\n</TABLE>\n"},
        {"fonts reset", ".TS\nl.\n\\fBa\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD><B>a</B><BR></TD></TR>\n</TABLE>\n"},
        {"T& new format", ".TS\nl.\na\n.T&\nc.\nb\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>a<BR></TD></TR>\n<TR VALIGN=top><TD "
         "ALIGN=center>b<BR></TD></TR>\n</TABLE>\n"},
        {"request line after TS", ".TS\n.B x\n", "\n<B>x</B>\n"},
    });
}

// ROWSPAN stands in the topmost cell but depends on the rows below, so a row can be written only
// once the later rows are known. The case with three rows shows it: the cell of a already says 3
// before b is printed. A \^ in the data joins a cell to the one above just as ^ in the format
// does.
TEST(Tables, SpansAcrossRowsAndFormats) {
    check_cases({
        {"a column span lends its row span", ".TS\nl s l\n^ s l.\na\tb\nc\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD VALIGN=center COLSPAN=2 ROWSPAN=2>a</TD><TD>b<BR></TD>"
         "</TR>\n<TR VALIGN=top><TD></TD></TR>\n</TABLE>\n"},
        {"a row span over three rows", ".TS\nl l\n^ l\n^ l.\na\tb\n\tc\n\td\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD VALIGN=center ROWSPAN=3>a</TD><TD>b<BR></TD></TR>\n<TR "
         "VALIGN=top><TD>c</TD></TR>\n<TR VALIGN=top><TD>d</TD></TR>\n</TABLE>\n"},
        {"spans from the data, over a rule", ".TS\nl l.\na\tb\n\\^\t\\^\n_\n\\^\tc\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD VALIGN=center ROWSPAN=2>a</TD><TD VALIGN=center "
         "ROWSPAN=2>b<BR></TD></TR>\n<TR VALIGN=top></TR>\n<TR VALIGN=top><TD VALIGN=center "
         "COLSPAN=2 ROWSPAN=2><HR></TD></TR>\n<TR VALIGN=top><TD>c</TD></TR>\n</TABLE>\n"},
        // Rows before a wider format end as rows of the wider table.
        {"T& widens the table", ".TS\nl.\na\n.T&\nl l.\nb\tc\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>a</TD></TR>\n<TR VALIGN=top><TD>b</TD><TD>c<BR></TD></TR>"
         "\n</TABLE>\n"},
    });
}

// A ^ in the first row has nothing above it to extend, so its field x is dropped and y is kept. An
// open T{ block ends at .TE, and the text after the table is converted as usual. Without .TE the
// end of the page closes the table, and an empty format line still leaves one column for the data.
TEST(Tables, MalformedTablesStillConvert) {
    check_cases({
        {"^ in the first row", ".TS\n^ l.\nx\ty\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>y</TD></TR>\n</TABLE>\n"},
        {"S first", ".TS\ns l.\nx\ty\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>x</TD></TR>\n</TABLE>\n"},
        {"T{ without T}", ".TS\nl l.\nT{\nblock\n.TE\nafter\n",
         "<TABLE>\n<TR VALIGN=top><TD>\nblock\n</TD><TD><BR></TD></TR>\n</TABLE>\n\nafter"},
        {"no TE", ".TS\nl.\na\n",
         "<TABLE>\n<TR VALIGN=top><TD>a<BR></TD></TR>\n<TR VALIGN=top><TD><BR></TD></TR>\n"
         "</TABLE>\n\n\n"},
        {"empty format", ".TS\n .\na\n.TE\n",
         "<TABLE>\n<TR VALIGN=top><TD>a<BR></TD></TR>\n</TABLE>\n"},
    });
    // A second format row with more cells sets the column count.
    EXPECT_NE(body(".TS\nl\nl l l.\n_\n.TE\n").find("<TD COLSPAN=3><HR>"), std::string::npos);
}

} // namespace
