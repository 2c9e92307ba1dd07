// The decoder against hand-made mangled names: every code of the scheme, the Ada names, and
// names built to overflow, repeat without end or end too early.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "demangle.h"

namespace {

using spot_demangle::OPT_ADA;
using spot_demangle::OPT_ANSI;
using spot_demangle::OPT_PARAMS;
constexpr int kTool = OPT_PARAMS | OPT_ANSI; // what the lookup tool passes

// One row of the tables below; its strings are literals, so copying a row copies pointers that
// stay valid.
struct Case {
    const char* mangled;
    int options;
    const char* expected; // nullptr: cannot be decoded
};

// Lets googletest show a failing row as its name and options instead of raw bytes. It has to sit
// in the namespace of Case, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << '"' << c.mangled << "\" options " << c.options;
}

// Takes ownership of the decoder's xmalloc text, hence free rather than delete as the deleter. A
// null result is held as null and the deleter isn't called for it.
std::unique_ptr<char, decltype(&free)> decode(const char* name, int options) {
    return {spot_demangle::demangle_symbol(name, options), &free};
}

// One test body serves all the tables, each bound to it by its own INSTANTIATE line.
class Decode : public testing::TestWithParam<Case> {};

TEST_P(Decode, GivesTheExpectedText) {
    const Case& c = GetParam();
    auto result = decode(c.mangled, c.options);
    if (!c.expected) {
        EXPECT_EQ(result.get(), nullptr) << result.get();
    } else {
        // Ends the test on null before the text is compared; EXPECT_STREQ then compares
        // characters, where EXPECT_EQ on two char pointers would compare addresses.
        ASSERT_NE(result.get(), nullptr);
        EXPECT_STREQ(result.get(), c.expected);
    }
}

// A name, two underscores, then the signature: F opens a plain function's arguments, a length
// opens a class name. In foo__3Bari, 3 takes Bar and i is int. With no name in front the result is
// a constructor, and _$_ or _._ in front gives a destructor. In foo___3Bari the spare underscore
// belongs to the name. Without OPT_ANSI a const inside a type disappears, but the one after a
// method's parameter list stays.
const Case kSignatures[] = {
    {"foo__Fi", kTool, "foo(int)"},
    {"foo__3Bari", kTool, "Bar::foo(int)"},
    {"__3Bar", kTool, "Bar::Bar(void)"},
    {"_$_3Bar", kTool, "Bar::~Bar(void)"},
    {"_._3Bar", kTool, "Bar::~Bar(void)"},
    {"__ls__FRC3BarRC3Bar", kTool, "operator<<(Bar const &, Bar const &)"},
    {"__apl__3Barf", kTool, "Bar::operator+=(float)"},
    {"foo__C3Bar", kTool, "Bar::foo(void) const"},
    {"foo__CV3Bar", kTool, "Bar::foo(void) const volatile"},
    {"foo__u3Bar", kTool, "Bar::foo(void) __restrict"},
    {"foo__S3Bari", kTool, "Bar::foo(int) static"},
    {"main", kTool, nullptr},
    {"foo__", kTool, nullptr},
    {"", kTool, nullptr},
    {"foo__L3Bar", kTool, nullptr},
    {"foo___3Bari", kTool, "Bar::foo_(int)"},
    // Without parameter lists only the qualified name is left.
    {"foo__3Bari", 0, "Bar::foo"},
    {"foo__S3Bari", 0, "Bar::foo"},
    {"f__Fie", 0, "f"},
    // Qualifiers inside types only with the ANSI bit.
    {"f__FPCc", OPT_PARAMS, "f(char *)"},
    {"foo__C3Bar", OPT_PARAMS, "Bar::foo(void) const"},
};
// The prefix becomes part of the test name and must be unique for this fixture. Rows are numbered
// by position, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Signatures, Decode, testing::ValuesIn(kSignatures));

// Names that describe generated data or code. A marker between two counted names separates scopes,
// so __vt_3Foo$3Bar is Foo::Bar, whereas __vt_3Foo3Bar runs together as FooBar. The text behind a
// thunk, import or _GLOBAL_ prefix is decoded in turn; _GLOBAL_ keeps a plain foo as it is, but a
// thunk to plain main fails. For static members the count must end exactly at the marker: in
// _3Foobar$x the 3 takes Foo and leaves bar, so null is expected.
const Case kSpecialNames[] = {
    {"_vt$3Bar", kTool, "Bar virtual table"},
    {"__vt_3Foo$3Bar", kTool, "Foo::Bar virtual table"},
    {"__vt_3Foo3Bar", kTool, "FooBar virtual table"},
    {"_vt.Q23Foo3Bar", kTool, "Foo::Bar virtual table"},
    {"_vt$t3Vec1Zi", kTool, "Vec<int> virtual table"},
    {"_vt$Plain", kTool, "Plain virtual table"},
    {"_vt$3Foo3Bar$x", kTool, nullptr}, // a marker further on
    {"_vt$9Foo", kTool, nullptr},       // longer than the rest
    {"__thunk_8_foo__3Bar", kTool, "virtual function thunk (delta:-8) for Bar::foo(void)"},
    {"__thunk_16_foo__3Bari", kTool, "virtual function thunk (delta:-16) for Bar::foo(int)"},
    {"__thunk_8_main", kTool, nullptr},
    {"__thunk_8", kTool, nullptr},
    {"_GLOBAL_$I$foo", kTool, "global constructors keyed to foo"},
    {"_GLOBAL_$D$foo", kTool, "global destructors keyed to foo"},
    {"_GLOBAL_.I.foo__Fi", kTool, "global constructors keyed to foo(int)"},
    {"_GLOBAL_$D$__3Bar", kTool, "global destructors keyed to Bar::Bar(void)"},
    {"_GLOBAL_$I$_vt$3Bar", kTool, "global constructors keyed to Bar virtual table"},
    {"_3Foo$bar", kTool, "Foo::bar"},
    {"_Q23Foo3Bar$baz", kTool, "Foo::Bar::baz"},
    {"_t3Vec1Zi$count", kTool, "Vec<int>::count"},
    {"_3Foobar$x", kTool, nullptr},
    {"__tf3Bar", kTool, "Bar type_info function"},
    {"__ti3Bar", kTool, "Bar type_info node"},
    {"__tiQ23Foo3Bar", kTool, "Foo::Bar type_info node"},
    {"__tii", kTool, "int type_info node"},
    {"__tiG220", kTool, "int32_t type_info node"},
    {"__ti3Foox", kTool, nullptr},
    {"_imp__foo__Fi", kTool, "import stub for foo(int)"},
    {"__imp_foo__Fi", kTool, "import stub for foo(int)"},
};
INSTANTIATE_TEST_SUITE_P(SpecialNames, Decode, testing::ValuesIn(kSpecialNames));

// Operators have short codes, and a leading a turns one into its assignment form: pl is +, so apl
// is +=, and ad is &, so aad is &=. The code aa is && in its own right, which the decoder must
// tell apart from that prefix. Unknown codes such as zz remain ordinary method names. After __op
// or type$ comes a type, giving a conversion operator.
const Case kOperators[] = {
    {"__nw__FUi", kTool, "operator new(unsigned int)"},
    {"__vd__FPv", kTool, "operator delete [](void *)"},
    {"__aad__3BarRC3Bar", kTool, "Bar::operator&=(Bar const &)"},
    {"__aa__3Bari", kTool, "Bar::operator&&(int)"},
    {"__cl__3Bari", kTool, "Bar::operator()(int)"},
    {"__zz__3Bar", kTool, "Bar::__zz(void)"},
    {"op$assign_plus__3Bari", kTool, "Bar::operator+=(int)"},
    {"op$plus__3Bari", kTool, "Bar::operator+(int)"},
    {"op.nw__FUi", kTool, "operator new(unsigned int)"},
    {"op$nothing__3Bar", kTool, "Bar::op$nothing(void)"},
    {"type$i__3Bar", kTool, "Bar::operator int(void)"},
    {"__opi__3Bar", kTool, "Bar::operator int(void)"},
    {"__opPCc__3Bar", kTool, "Bar::operator char const *(void)"},
};
INSTANTIATE_TEST_SUITE_P(Operators, Decode, testing::ValuesIn(kOperators));

const Case kTypes[] = {
    {"f__FUcScJdxlsbwr", kTool,
     "f(unsigned char, signed char, __complex double, long long, long, short, bool, wchar_t, "
     "long double)"},
    {"f__FPCc", kTool, "f(char const *)"},
    {"f__FRCVi", kTool, "f(int volatile const &)"},
    {"f__FPFi_v", kTool, "f(void (*)(int))"},
    {"f__FPFi_PCc", kTool, "f(char const *(*)(int))"},
    {"f__FPM3FooFi_v", kTool, "f(void (Foo::*)(int))"},
    {"f__FPM3FooCFi_v", kTool, "f(void (Foo::*)(int) const)"},
    {"f__FPM3FooCFi_v", OPT_PARAMS, "f(void (Foo::*)(int))"},
    {"f__FPMt3Vec1ZiFv_i", kTool, "f(int (Vec<int>::*)(void))"},
    {"f__FPO3Foo_i", kTool, "f(int (Foo::*))"},
    {"f__FPM3FooFi", kTool, nullptr}, // the "_" after the member's arguments is missing
    {"f__FPMxFi_v", kTool, nullptr},
    {"f__FA10_i", kTool, "f(int [10])"},
    {"f__FRA10_i", kTool, "f(int (&)[10])"},
    {"f__FPA_c", kTool, "f(char (*)[])"},
    {"f__FI20", kTool, "f(int32_t)"},
    {"f__FI_40_", kTool, "f(int64_t)"},
    {"f__FI1", kTool, nullptr}, // without underscores exactly two characters
    {"f__FI10i", kTool, "f(int16_t, int)"},
    {"f__FI_123456789_", kTool, nullptr}, // more than eight digits
    {"f__FIzz", kTool, nullptr},
    {"f__FGi", kTool, "f(int)"},
    {"f__F3Foo3BarB0", kTool, "f(Foo, Bar, Foo)"},
    {"f__F3FooB5", kTool, nullptr},
    {"f__FQ23Foo3Bar", kTool, "f(Foo::Bar)"},
    {"f__FQ23Foo3BarK0K1", kTool, "f(Foo::Bar, Foo, Foo::Bar)"},
    {"f__FQ23Foo3BarK2", kTool, nullptr},
    {"f__FQ_2_3Foo3Bar", kTool, "f(Foo::Bar)"},
    {"f__FQ_02_3Foo3Bar", kTool, nullptr},
    {"f__FQ2_3Foo3Bar", kTool, "f(Foo::Bar)"},
    {"f__F19_GLOBAL_$N$xyz.cc_1", kTool, "f(_GLOBAL_$N$xyz.cc_1)"},
    {"foo__13_GLOBAL_$N$abi", kTool, "{anonymous}::foo(int)"},
    {"f__FX01", kTool, "f(T0)"},
    {"f__FY01", kTool, "f(T0)"},
    {"f__Fpi", kTool, "f(int *)"},
    {"f__FQ23FooK0", kTool, "f(Foo::Foo)"},
    {"f__Fx", kTool, "f(long long)"},
    {"f__Fq", kTool, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Types, Decode, testing::ValuesIn(kTypes));

// T repeats one remembered argument, N a count of copies of one, and n the argument just before
// it. N20 is two copies of argument 0, so iN20 gives three ints; N12_0 needs the underscore to end
// a longer count and gives thirteen. In a method the class takes index 0, so T0 is Bar and T1 the
// first argument. In in2N20 the total is 1 + 2 + 2 = 5.
const Case kArguments[] = {
    {"f__FiN20", kTool, "f(int, int, int)"},
    {"f__FiN12_0", kTool, "f(int, int, int, int, int, int, int, int, int, int, int, int, int)"},
    {"f__FiT0", kTool, "f(int, int)"},
    {"foo__3BariT1", kTool, "Bar::foo(int, int)"},
    {"foo__3BarT0", kTool, "Bar::foo(Bar)"},
    {"f__Fin3", kTool, "f(int, int, int, int)"},
    // Repeats still pending when a back-reference comes are written out before it.
    {"f__Fin2T0", kTool, "f(int, int, int, int)"},
    {"f__Fin2N20", kTool, "f(int, int, int, int, int)"},
    {"f__FPcn2T0", kTool, "f(char *, char *, char *, char *)"},
    {"f__Fin10_", kTool, "f(int, int, int, int, int, int, int, int, int, int, int)"},
    {"f__Fin10", kTool, nullptr},
    {"f__Fin0", kTool, nullptr},
    {"f__Fn3", kTool, nullptr}, // nothing to repeat
    {"f__Fie", kTool, "f(int,...)"},
    {"f__Fe", kTool, "f(...)"},
    {"f__Fv", kTool, "f(void)"},
    {"f__F", kTool, "f(void)"},
    {"f__FPFi_vT0", kTool, "f(void (*)(int), void (*)(int))"},
    {"f__FPFiT0_vi", kTool, nullptr}, // nested types are not remembered
    {"f__FiT1", kTool, nullptr},
    {"f__FiN2", kTool, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Arguments, Decode, testing::ValuesIn(kArguments));

// t3Vec1Zi reads as template Vec with 1 parameter, Z marking a type, here int. A value parameter
// gives its type first and then the value: im5 is -5, c65 is the character A, and b takes just 0
// or 1. An address gives a length and a symbol that is decoded in turn, as in 7bar__Fi. H opens a
// function template: in H1Zi_X01_v the parameter is int, X01 refers to parameter 0 and v is the
// return type, so X11 fails with a single parameter. A t right after the first underscore names
// the class, while Pt is an argument.
const Case kTemplates[] = {
    {"f__Ft3Vec1Zi", kTool, "f(Vec<int>)"},
    {"f__Ft3Vec1Zt3Vec1Zi", kTool, "f(Vec<Vec<int> >)"},
    {"f__Ft3Map2ZiZPCc", kTool, "f(Map<int, char const *>)"},
    {"foo__t3Vec1Zii", kTool, "Vec<int>::foo(int)"},
    {"__t3Vec1Zi", kTool, "Vec<int>::Vec(void)"},
    {"_$_t3Vec1Zi", kTool, "Vec<int>::~Vec(void)"},
    {"foo__Q2t3Vec1Zi4Iter", kTool, "Vec<int>::Iter::foo(void)"},
    {"__Q2t3Vec1Zi4Iter", kTool, "Vec<int>::Iter::Iter(void)"},
    {"f__Ft3Foo1i5", kTool, "f(Foo<5>)"},
    {"f__Ft3Foo1im5", kTool, "f(Foo<-5>)"},
    {"f__Ft3Foo1i", kTool, nullptr},
    {"f__Ft3Foo1b1", kTool, "f(Foo<true>)"},
    {"f__Ft3Foo1b0", kTool, "f(Foo<false>)"},
    {"f__Ft3Foo1b2", kTool, nullptr},
    {"f__Ft3Foo1c65", kTool, "f(Foo<'A'>)"},
    {"f__Ft3Foo1c0", kTool, nullptr},
    {"f__Ft3Foo1d1.5e3", kTool, "f(Foo<1.5e3>)"},
    {"f__Ft3Foo1dm2", kTool, "f(Foo<-2>)"},
    {"f__Ft3Foo1PFv_v3bar", kTool, "f(Foo<&bar>)"},
    {"f__Ft3Foo1PFv_v7bar__Fi", kTool, "f(Foo<&bar(int)>)"},
    {"f__Ft3Foo1Ri3bar", kTool, "f(Foo<bar>)"},
    {"f__Ft3Foo1PFv_v9bar", kTool, nullptr},
    {"f__Ft3Foo1iE1pl2W", kTool, "f(Foo<(1 + 2)>)"},
    {"f__Ft3Foo1iE1pl2ml3W", kTool, "f(Foo<(1 + 2 * 3)>)"},
    {"f__Ft3Foo1iE1zz2W", kTool, nullptr},
    {"f__Ft3Foo1iE1pl2", kTool, nullptr},
    {"f__Ft3Foo1iQ23Foo3Bar", kTool, "f(Foo<Foo::Bar>)"},
    {"f__Ft3Foo1z1Z4List", kTool, "f(Foo<template <class> class List>)"},
    {"f__Ft3Foo1z1z1Z4List", kTool, "f(Foo<template <template <class> class> class List>)"},
    {"f__Ft0", kTool, nullptr},
    {"f__H1Zi_X01_v", kTool, "void f<int>(int)"},
    {"f__H2ZiZc_X01X11_PCc", kTool, "char const * f<int, char>(int, char)"},
    {"f__H1i3_X01_v", kTool, "void f<3>(3)"},
    {"f__H1Zi_X11_v", kTool, nullptr},
    {"f__Ft3Foo1ZX01", kTool, "f(Foo<T0>)"},
    {"f__Ft3Foo1iY01", kTool, "f(Foo<T0>)"},
    // Back-references to bases and classes as codes of the signature itself.
    {"f__H1Zt3Foo1Zi_B0i", kTool, "Foo<int>::f<Foo<int> >(int)"},
    {"f__H1ZQ23Foo3Bar_K1i", kTool, "Foo::Bar::f<Foo::Bar>(int)"},
    {"f__H1Zi_Pt3Foo1ZX01_v", kTool, "void f<int>(Foo<int> *)"},
    {"f__H1Zi_t3Foo1ZX01_v", kTool, "void Foo<int>::f<int>()"},
};
INSTANTIATE_TEST_SUITE_P(Templates, Decode, testing::ValuesIn(kTemplates));

// Double underscores become dots, the _ada_ prefix goes, and so do overload numbers: foo__2 and
// foo$12 both give foo. A suffix starting with ___X is cut off. Names outside the scheme, such as
// those with capitals or a single leading underscore, come back in angle brackets, and one already
// in brackets isn't wrapped again. Plain foo and 12345 are expected to give null instead.
const Case kAda[] = {
    {"_ada_foo__bar", OPT_ADA, "foo.bar"},
    {"foo__bar", OPT_ADA, "foo.bar"},
    {"foo", OPT_ADA, nullptr},
    {"Foo", OPT_ADA, "<Foo>"},
    {"foo__2", OPT_ADA, "foo"},
    {"_ada_hello", OPT_ADA, "hello"},
    {"greeter__say", OPT_ADA, "greeter.say"},
    {"pkg__inner__proc", OPT_ADA, "pkg.inner.proc"},
    {"foo$12", OPT_ADA, "foo"},
    {"__2", OPT_ADA, "<__2>"},
    {"12345", OPT_ADA, nullptr},
    {"x___Xab", OPT_ADA, "x"},
    {"foo__bar___XVE", OPT_ADA, "foo.bar"},
    {"a___b", OPT_ADA, "<a___b>"},
    {"_foo", OPT_ADA, "<_foo>"},
    {"<weird>", OPT_ADA, "<weird>"},
    {"_ada_<x>", OPT_ADA, "<x>"},
    {"pkg__p__", OPT_ADA, "pkg.p__"},
    {"Greeter__Say", OPT_ADA, "<Greeter__Say>"},
    {"a b__c", OPT_ADA, "<a b__c>"},
    {"foo__Fi", OPT_ADA, "<foo__Fi>"},
};
INSTANTIATE_TEST_SUITE_P(Ada, Decode, testing::ValuesIn(kAda));

// Counts that do not fit, repeats without end and names that stop in the middle of a code.
const Case kHostile[] = {
    {"foo__99999999999Bar", kTool, nullptr},
    {"f__FiN99999999999_0", kTool, nullptr},
    {"f__Fin99999999999_", kTool, nullptr},
    {"f__Fin100000_", kTool, nullptr},
    {"f__FQ_999999999_", kTool, nullptr},
    {"f__FQ_999999999_3Foo", kTool, nullptr},
    {"f__H99999999_Zi", kTool, nullptr},
    {"f__Ft3Foo99999999_Zi", kTool, nullptr},
    {"__thunk_99999999999_foo__3Bar", kTool, nullptr},
    {"_vt$99999999999", kTool, nullptr},
    {"_3Foo", kTool, nullptr},
    {"foo__3Ba", kTool, nullptr},
    {"f__Ft3Foo1zX", kTool, nullptr},
    {"f__FPM", kTool, nullptr},
    {"f__FPM3Foo", kTool, nullptr},
    {"f__Ftz", kTool, nullptr},
    {"f__FX", kTool, nullptr},
    {"f__FX0", kTool, nullptr},
    {"f__FT", kTool, nullptr},
    {"f__FN", kTool, nullptr},
    {"f__FB", kTool, nullptr},
    {"f__FK_", kTool, nullptr},
    {"f__FI", kTool, nullptr},
    {"f__FI_", kTool, nullptr},
};
// Range checks on int alone would not satisfy this table: the 100000 in f__Fin100000_ fits, yet
// null is expected. In foo__3Ba the length promises three characters and two remain.
INSTANTIATE_TEST_SUITE_P(Hostile, Decode, testing::ValuesIn(kHostile));

TEST(DecodeLimits, LongClassNamesGrowTheBuffer) {
    std::string cls(300, 'x');
    std::string mangled = "f__F300" + cls + "i";
    auto result = decode(mangled.c_str(), kTool);
    ASSERT_NE(result.get(), nullptr);
    // The std::string operand makes this a comparison of text, not of pointers. The expected
    // result has 2 + 300 + 6 = 308 characters.
    EXPECT_EQ(result.get(), "f(" + cls + ", int)");
}

// The name is well formed, since each PF has its matching _v, so null has to come from a limit on
// depth and not from a syntax error.
TEST(DecodeLimits, DeepNestingFailsInsteadOfExhaustingTheStack) {
    std::string mangled = "f__F";
    for (int i = 0; i < 20000; ++i)
        mangled += "PF";
    mangled += "i";
    for (int i = 0; i < 20000; ++i)
        mangled += "_v";
    EXPECT_EQ(decode(mangled.c_str(), kTool).get(), nullptr);
}

TEST(DecodeLimits, ModestNestingStillDecodes) {
    // void (*(*)(int))(int): a pointer to a function returning a function pointer.
    EXPECT_STREQ(decode("f__FPFi_PFi_v", kTool).get(), "f(void (*(*)(int))(int))");
}

TEST(DecodeLimits, RepeatsOfRepeatsAreCutOff) {
    // Each remembered function type repeats the previous one a thousand times; unchecked, the
    // text would double in size with every argument.
    std::string mangled = "f__FPFin999__v";
    // Argument 0 is the function type above, so round i refers to the argument added just before
    // it; a plain function has no class to take up an index.
    for (int i = 0; i < 40; ++i)
        mangled += "PFN999_" + std::to_string(i) + "_v";
    auto result = decode(mangled.c_str(), kTool);
    EXPECT_EQ(result.get(), nullptr);
}

} // namespace
