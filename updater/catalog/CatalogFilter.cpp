/*
 * Turns a filter text such as "(NROSCRIPT > 5)" into a single comparison and tests packet rows
 * against it. Text is scanned into tokens on demand, one ahead of the parser, and recursive
 * descent reduces them to one left-operator-right comparison whose names are already column
 * indexes. The filter's constructor then settles whether the sides compare as numbers or as text
 * and converts the literals once. Testing a row therefore only fetches column values, compares
 * them and maps the resulting order to the operator. Malformed text, unknown columns and
 * mismatched types all throw during construction.
 */
#include "updater/catalog/CatalogFilter.h"

#include "common/Error.h"

#include <charconv>
#include <functional>
#include <optional>

namespace zul::packet {
namespace {

// Finds a column by name (without regard to case); nullopt when there is none.
using ColumnResolver = std::function<std::optional<std::size_t>(std::string_view name)>;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isNameStart(char c)
{
    return isLetter(c) || c == '_' || c == '[';
}
bool isNamePart(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '[' || c == ']';
}
// Deliberately loose: "5-3" is taken as one token, and literalNumber rejects it later if the
// comparison is numeric.
bool isNumberPart(char c)
{
    return isDigit(c) || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '.';
}
// The cast matters where char is signed: bytes from 0x80 up would be negative and pass as blanks.
bool isBlank(char c)
{
    return c != '\0' && static_cast<unsigned char>(c) <= 0x20;
}

enum class TokenKind { End, LeftParen, RightParen, Comparison, Number, Name };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    FilterOp op = FilterOp::Equal;
};

// A comparison, or a single operand when no comparison follows it.
struct Node {
    // Tells which of the next two fields is filled: comparison when true, operand when false.
    bool isComparison = false;
    FilterOperand operand;
    FilterComparison comparison;
};

class Parser {
public:
    // Keeps only a view and a reference, so the text and the resolver must outlive the parser.
    Parser(std::string_view text, const ColumnResolver& resolve)
        : text_(text)
        , resolve_(resolve)
    {
    }

    // Leftover tokens are reported before a missing comparison: "(A > 5) 3" is incorrectly
    // terminated, while a lone "5" is a type mismatch. Empty text already fails in parsePrimary.
    FilterComparison parse()
    {
        Node node = parseExpression();
        if (next().kind != TokenKind::End)
            throw Error("Filter expression incorrectly terminated");
        if (!node.isComparison)
            throw Error("Type mismatch in expression");
        return node.comparison;
    }

private:
    // Reads at most one comparison and does not chain: in "A > 5 > 3" the second ">" is left for
    // the caller, which finds it where an end or ")" was due and throws.
    Node parseExpression()
    {
        Node left = parsePrimary();
        if (peek().kind != TokenKind::Comparison)
            return left;
        const FilterOp op = next().op;
        Node right = parsePrimary();
        // A comparison compares two values; the truth of another comparison is none.
        if (left.isComparison || right.isComparison)
            throw Error("Type mismatch in expression");
        Node node;
        node.isComparison = true;
        node.comparison.left = std::move(left.operand);
        node.comparison.op = op;
        node.comparison.right = std::move(right.operand);
        return node;
    }

    Node parsePrimary()
    {
        Token token = next();
        Node node;
        switch (token.kind) {
        case TokenKind::LeftParen:
            // The inner node is passed on unchanged, so "(A) > (5)" works like "A > 5", and extra
            // parentheses around a whole comparison are accepted.
            node = parseExpression();
            if (next().kind != TokenKind::RightParen)
                throw Error("Filter expression incorrectly terminated");
            return node;
        case TokenKind::Name: {
            std::string_view name = token.text;
            if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
                name = name.substr(1, name.size() - 2);
            // The name is a view into token.text, so the token has to stay intact until the lookup
            // and the error message are done.
            const auto column = resolve_(name);
            if (!column)
                throw Error("Field '" + std::string(name) + "' not found");
            node.operand.isColumn = true;
            node.operand.column = *column;
            return node;
        }
        case TokenKind::Number:
            // Stays text because its type depends on the other operand, which may not have been
            // read yet.
            node.operand.literal = std::move(token.text);
            return node;
        case TokenKind::End:
            throw Error("Expression expected but end of expression found");
        default:
            throw Error("Expression expected but '" + token.text + "' found");
        }
    }

    const Token& peek()
    {
        if (!peeked_) {
            lookahead_ = scan();
            peeked_ = true;
        }
        return lookahead_;
    }

    // Marks the lookahead as used before moving it out, so the emptied token is never handed out
    // again. previous_ is updated here, before the following scan, which needs it to judge a minus
    // sign.
    Token next()
    {
        peek();
        peeked_ = false;
        previous_ = lookahead_.kind;
        return std::move(lookahead_);
    }

    Token scan()
    {
        while (pos_ < text_.size() && isBlank(text_[pos_]))
            ++pos_;
        Token token;
        if (pos_ >= text_.size())
            return token;
        const std::size_t start = pos_;
        const char c = text_[pos_];
        auto take = [&](TokenKind kind, std::size_t length, FilterOp op = FilterOp::Equal) {
            token.kind = kind;
            token.op = op;
            token.text.assign(text_.substr(start, length));
            pos_ = start + length;
            return token;
        };
        // At the end of the text the zero byte matches no second operator character, so a final
        // ">" is still read as Greater.
        const char c2 = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        switch (c) {
        case '(':
            return take(TokenKind::LeftParen, 1);
        case ')':
            return take(TokenKind::RightParen, 1);
        case '=':
            return take(TokenKind::Comparison, 1, FilterOp::Equal);
        case '>':
            return c2 == '=' ? take(TokenKind::Comparison, 2, FilterOp::GreaterEqual)
                             : take(TokenKind::Comparison, 1, FilterOp::Greater);
        case '<':
            if (c2 == '=')
                return take(TokenKind::Comparison, 2, FilterOp::LessEqual);
            if (c2 == '>')
                return take(TokenKind::Comparison, 2, FilterOp::NotEqual);
            return take(TokenKind::Comparison, 1, FilterOp::Less);
        default:
            break;
        }
        // A minus starts a number only right after "(" or an operator: "(A > -5)" gives the
        // literal "-5", but "A -5" or a minus at the very start of the text is an invalid
        // character.
        const bool signAllowed = c == '-' && (previous_ == TokenKind::LeftParen || previous_ == TokenKind::Comparison);
        if (isDigit(c) || signAllowed) {
            std::size_t end = pos_ + 1;
            while (end < text_.size() && isNumberPart(text_[end]))
                ++end;
            return take(TokenKind::Number, end - start);
        }
        if (isNameStart(c)) {
            std::size_t end = pos_ + 1;
            while (end < text_.size() && isNamePart(text_[end]))
                ++end;
            return take(TokenKind::Name, end - start);
        }
        // Name the whole character, not just its first byte.
        std::size_t end = pos_ + 1;
        if (static_cast<unsigned char>(c) >= 0xC0) {
            // Takes the continuation bytes (0x80 to 0xBF) that follow a lead byte, up to four
            // bytes in all, the longest UTF-8 sequence.
            while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80 && end - start < 4)
                ++end;
        }
        throw Error("Invalid filter expression character: '" + std::string(text_.substr(start, end - start)) + "'");
    }

    std::string_view text_;
    const ColumnResolver& resolve_;
    std::size_t pos_ = 0;
    Token lookahead_;
    bool peeked_ = false;
    // Kind of the token last handed out; End before the first one.
    TokenKind previous_ = TokenKind::End;
};

// The order is the left side against the right: 3 against 5 gives -1, which satisfies Less,
// LessEqual and NotEqual.
bool holds(FilterOp op, int order)
{
    switch (op) {
    case FilterOp::Greater:
        return order > 0;
    case FilterOp::GreaterEqual:
        return order >= 0;
    case FilterOp::Less:
        return order < 0;
    case FilterOp::LessEqual:
        return order <= 0;
    case FilterOp::Equal:
        return order == 0;
    case FilterOp::NotEqual:
        return order != 0;
    }
    return false;
}

// A number literal of the filter as a value: an integer when it is one, otherwise a decimal
// number with "." as the point and an optional exponent.
PacketValue literalNumber(const std::string& literal)
{
    PacketValue value;
    const char* begin = literal.data();
    const char* end = begin + literal.size();
    auto integer = std::from_chars(begin, end, value.integer);
    // The whole literal must be used up: "12E3" stops at "E" and goes on to the decimal reading as
    // 12000. Digits too many for the integer also end up there, as an approximate decimal.
    if (integer.ec == std::errc() && integer.ptr == end) {
        value.kind = PacketValue::Kind::Integer;
        return value;
    }
    double number = 0;
    auto decimal = std::from_chars(begin, end, number);
    if (decimal.ec != std::errc() || decimal.ptr != end)
        throw Error("'" + literal + "' is not a valid number");
    value.kind = PacketValue::Kind::Number;
    value.number = number;
    return value;
}

enum class CompareClass { Numeric, Text, None };

CompareClass classOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Integer:
    case ColumnKind::Float:
    case ColumnKind::Fixed:
        return CompareClass::Numeric;
    case ColumnKind::Text:
        return CompareClass::Text;
    default:
        return CompareClass::None; // large values, dates and truth values take no number literal
    }
}

} // namespace

RowFilter::RowFilter(std::string_view text, const DataPacket& packet)
    : packet_(packet)
    , comparison_(Parser(text, [&](std::string_view name) { return packet.findColumn(name); }).parse())
{
    // The class in which the two sides compare: a literal takes the class of the column it
    // meets; two literals compare as numbers.
    auto classOfOperand = [&](const FilterOperand& operand) {
        return operand.isColumn ? classOf(packet.columns()[operand.column].kind) : CompareClass::Numeric;
    };
    const CompareClass leftClass = classOfOperand(comparison_.left);
    const CompareClass rightClass = classOfOperand(comparison_.right);
    CompareClass compareClass;
    // Two columns must share a class, so Integer against Float passes but Integer against Text
    // does not. compareValues relies on this: with text on the left it reads the right side's text
    // without checking its kind.
    if (comparison_.left.isColumn && comparison_.right.isColumn)
        compareClass = leftClass == rightClass ? leftClass : CompareClass::None;
    else
        compareClass = comparison_.left.isColumn ? leftClass : rightClass;
    if (compareClass == CompareClass::None)
        throw Error("Type mismatch in expression");

    // Column operands get an empty placeholder that keeps never reads. Against a text column the
    // digits stay as written, so 5 does not equal "05", and "10" sorts before "9".
    auto literalValue = [&](const FilterOperand& operand) {
        if (operand.isColumn)
            return PacketValue {};
        if (compareClass == CompareClass::Numeric)
            return literalNumber(operand.literal);
        PacketValue v;
        v.kind = PacketValue::Kind::Text;
        v.text = operand.literal;
        return v;
    };
    leftLiteral_ = literalValue(comparison_.left);
    rightLiteral_ = literalValue(comparison_.right);
}

// Null is tested before the operator is applied, so even "<>" rejects such a row. Unless it is the
// key of a keyed row, each column side scans the row's attributes again.
bool RowFilter::keeps(DataPacket::Row row) const
{
    const PacketValue left = comparison_.left.isColumn ? packet_.value(row, comparison_.left.column) : leftLiteral_;
    const PacketValue right = comparison_.right.isColumn ? packet_.value(row, comparison_.right.column) : rightLiteral_;
    if (left.kind == PacketValue::Kind::Null || right.kind == PacketValue::Kind::Null)
        return false;
    return holds(comparison_.op, compareValues(left, right));
}

} // namespace zul::packet
