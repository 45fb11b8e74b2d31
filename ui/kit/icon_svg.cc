/*
 * Turns the part of SVG that the glyphs use into a square ARGB image, with cairo doing the
 * drawing. The text is parsed into a tree of elements; the renderer then walks the tree, works out
 * each element's style from its parent's style and its own attributes, builds the outline as a
 * cairo path, and fills and strokes it. Masks are indexed before drawing starts and rendered when
 * an element refers to one. Unknown elements, attributes and path commands met on the way throw
 * std::runtime_error, so that the caller can turn to another renderer.
 */
#include "ui/kit/icon_svg.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("icon SVG: " + what); }

// ------------------------------------------------------------------ markup

struct Element {
  std::string tag;
  // Values are kept as written between the quotes; a repeated attribute keeps the last one.
  std::map<std::string, std::string> attrs;
  std::vector<Element> children;
};

// A recursive descent parser with one cursor, i_. Each step starts at the cursor and leaves it
// just past what it took. The cursor must not go beyond the end of the text, because string_view's
// compare() throws when its start does. The text is borrowed, while the elements hold copies.
class Markup {
 public:
  explicit Markup(std::string_view text) : s_(text) {}

  // Reading stops at the end of the root element; what follows it is not looked at.
  Element document() {
    skipProlog();
    Element root;
    if (!element(root) || root.tag != "svg") fail("no <svg> element");
    return root;
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Also run before each child and closing tag, so comments and processing instructions may stand
  // between elements. A doctype is not skipped and fails as a bad element name.
  void skipProlog() {
    for (;;) {
      skipSpace();
      if (s_.compare(i_, 2, "<?") == 0) {
        skipPast("?>");
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        skipPast("-->");
      } else {
        return;
      }
    }
  }
  void skipPast(std::string_view end) {
    auto at = s_.find(end, i_);
    if (at == std::string_view::npos) fail("unterminated markup");
    i_ = at + end.size();
  }
  // The colon counts as part of a name, so a prefixed attribute such as xlink:href is one key.
  std::string name() {
    std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == ':' ||
                              s_[i_] == '_'))
      ++i_;
    if (i_ == start) fail("a name was expected at offset " + std::to_string(start));
    return std::string(s_.substr(start, i_ - start));
  }

  // One element and everything inside it; false at a closing tag.
  bool element(Element& out) {
    skipProlog();
    if (i_ >= s_.size() || s_[i_] != '<') fail("an element was expected at offset " + std::to_string(i_));
    if (s_.compare(i_, 2, "</") == 0) return false;
    ++i_;
    out.tag = name();
    for (;;) {
      skipSpace();
      if (i_ >= s_.size()) fail("unterminated <" + out.tag + ">");
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return true;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      std::string key = name();
      skipSpace();
      if (i_ >= s_.size() || s_[i_] != '=') fail("attribute " + key + " has no value");
      ++i_;
      skipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("attribute " + key + " is not quoted");
      // The value runs to the next quote of the same kind, so the other kind may occur inside it.
      char quote = s_[i_++];
      auto end = s_.find(quote, i_);
      if (end == std::string_view::npos) fail("attribute " + key + " is not closed");
      out.attrs[key] = std::string(s_.substr(i_, end - i_));
      i_ = end + 1;
    }
    for (;;) {
      skipProlog();
      if (i_ >= s_.size()) fail("unterminated <" + out.tag + ">");
      if (s_[i_] != '<') fail("<" + out.tag + "> holds text");
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        if (name() != out.tag) fail("<" + out.tag + "> is closed by another tag");
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != '>') fail("unterminated </" + out.tag + ">");
        ++i_;
        return true;
      }
      Element child;
      // The result can be ignored: a closing tag was ruled out just above, so this either fills
      // the child or throws.
      element(child);
      out.children.push_back(std::move(child));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ------------------------------------------------------------------ numbers

class Numbers {
 public:
  explicit Numbers(std::string_view s) : s_(s) {}

  bool atEnd() {
    skip();
    return i_ >= s_.size();
  }
  // The next character that is not a separator, without taking it.
  char peek() {
    skip();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // Neither skips separators nor checks for the end, so call it after peek() has shown a
  // character.
  char take() { return s_[i_++]; }
  bool nextIsNumber() {
    char c = peek();
    return c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c));
  }
  // Takes the longest run that forms one number, since SVG lets numbers touch: "10-5" is 10 and
  // -5, and ".5.5" is .5 twice, because a second dot ends the first number. An "e" without digits
  // after it is given back, so it is not swallowed as an exponent.
  double number() {
    skip();
    std::size_t start = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    bool digits = false, dot = false;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits = true;
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
      ++i_;
    }
    if (!digits) fail("a number was expected in \"" + std::string(s_) + "\"");
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t save = i_++;
      if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
      if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      } else {
        i_ = save;
      }
    }
    return std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
  }
  // An arc flag: a single 0 or 1, which may touch the next number.
  bool flag() {
    // In "0110" two calls take 0 and 1, and number() then reads 10; reading the flags as plain
    // numbers would swallow the lot.
    skip();
    if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) return s_[i_++] == '1';
    fail("an arc flag was expected in \"" + std::string(s_) + "\"");
  }

 private:
  void skip() {
    while (i_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[i_])) || s_[i_] == ',')) ++i_;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// The whole text must be one number, so "24px" and "50%" throw rather than lose their unit.
double number(const std::string& text) {
  Numbers n(text);
  double v = n.number();
  if (!n.atEnd()) fail("\"" + text + "\" is not a number");
  return v;
}

// ------------------------------------------------------------------ style

struct Paint {
  // Channels run from 0 to 1 and start as black, which is why the branch for black in paint() has
  // nothing to do.
  bool none = false;
  double r = 0, g = 0, b = 0;
};

Paint paint(const std::string& v) {
  Paint p;
  if (v == "none") {
    p.none = true;
  } else if (v == "black" || v == "currentColor") {
  } else if (v == "white") {
    p.r = p.g = p.b = 1;
  } else if (v.size() == 4 && v[0] == '#') {
    // A short form digit stands for itself doubled: in "#f80" the 8 becomes 88 hex, 136 / 255,
    // about 0.53.
    auto hex = [&](char c) { return std::strtol(std::string(2, c).c_str(), nullptr, 16) / 255.0; };
    p.r = hex(v[1]), p.g = hex(v[2]), p.b = hex(v[3]);
  } else if (v.size() == 7 && v[0] == '#') {
    auto hex = [&](int at) { return std::strtol(v.substr(at, 2).c_str(), nullptr, 16) / 255.0; };
    p.r = hex(1), p.g = hex(3), p.b = hex(5);
  } else {
    fail("unknown paint \"" + v + "\"");
  }
  return p;
}

struct Style {
  Paint fill;  // SVG's default: black
  // Sets `none`, so an element has no stroke until one is given.
  Paint stroke{true};
  double strokeWidth = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  // SVG's default; cairo's own is 10, so the limit has to be passed on even when the glyph says
  // nothing.
  double miterLimit = 4;
  cairo_fill_rule_t fillRule = CAIRO_FILL_RULE_WINDING;
  double fillOpacity = 1, strokeOpacity = 1, opacity = 1;
  std::string mask;  // the id of a <mask>, not inherited
};

// Attributes that only place or name an element; everything else must be
// understood, or the glyph would be drawn wrong without a word.
bool geometry(const std::string& tag, const std::string& key) {
  if (key == "id" || key == "xmlns" || key.rfind("xmlns:", 0) == 0) return true;
  if (tag == "svg") return key == "width" || key == "height" || key == "viewBox" || key == "version";
  if (tag == "path") return key == "d";
  if (tag == "circle") return key == "cx" || key == "cy" || key == "r";
  if (tag == "ellipse") return key == "cx" || key == "cy" || key == "rx" || key == "ry";
  if (tag == "rect") return key == "x" || key == "y" || key == "width" || key == "height" || key == "rx" || key == "ry";
  // Groups and masks have no placing attributes here, so a transform on one reaches styled() and
  // is refused there.
  return false;
}

// Takes the parent's style by value and lays the element's own attributes over it. Opacity and
// mask are reset first because they act on the parent's finished group as a whole: inheriting an
// opacity of 0.5 would apply it again to each child and leave 0.25.
Style styled(const Element& e, Style s) {
  s.mask.clear();
  s.opacity = 1;
  for (const auto& [key, v] : e.attrs) {
    if (geometry(e.tag, key)) continue;
    if (key == "fill") {
      s.fill = paint(v);
    } else if (key == "stroke") {
      s.stroke = paint(v);
    } else if (key == "stroke-width") {
      s.strokeWidth = number(v);
    } else if (key == "stroke-linecap") {
      if (v == "round") s.cap = CAIRO_LINE_CAP_ROUND;
      else if (v == "square") s.cap = CAIRO_LINE_CAP_SQUARE;
      else if (v == "butt") s.cap = CAIRO_LINE_CAP_BUTT;
      else fail("unknown stroke-linecap \"" + v + "\"");
    } else if (key == "stroke-linejoin") {
      if (v == "round") s.join = CAIRO_LINE_JOIN_ROUND;
      else if (v == "bevel") s.join = CAIRO_LINE_JOIN_BEVEL;
      else if (v == "miter") s.join = CAIRO_LINE_JOIN_MITER;
      else fail("unknown stroke-linejoin \"" + v + "\"");
    } else if (key == "stroke-miterlimit") {
      s.miterLimit = number(v);
    } else if (key == "fill-rule") {
      if (v == "evenodd") s.fillRule = CAIRO_FILL_RULE_EVEN_ODD;
      else if (v == "nonzero") s.fillRule = CAIRO_FILL_RULE_WINDING;
      else fail("unknown fill-rule \"" + v + "\"");
    } else if (key == "fill-opacity") {
      s.fillOpacity = number(v);
    } else if (key == "stroke-opacity") {
      s.strokeOpacity = number(v);
    } else if (key == "opacity") {
      s.opacity = number(v);
    } else if (key == "mask") {
      // The prefix takes 5 characters and the bracket 1, so "url(#a)", 7 long, gives an id of 7 -
      // 6 = 1 character.
      if (v.size() < 6 || v.compare(0, 5, "url(#") != 0 || v.back() != ')') fail("unknown mask \"" + v + "\"");
      s.mask = v.substr(5, v.size() - 6);
    } else {
      fail("<" + e.tag + "> has an attribute this reader does not know: " + key);
    }
  }
  return s;
}

// ------------------------------------------------------------------ shapes

// An elliptical arc about (cx, cy) from angle a1 to a2, in the current path.
void ellipseArc(cairo_t* cr, double cx, double cy, double rx, double ry, double rotation, double a1, double a2,
                bool positive) {
  // Draws a unit circle's arc under a matrix that stretches it to the ellipse. Cairo transforms
  // points as they join the path, so restoring the matrix afterwards keeps the shape and leaves
  // the pen for a later stroke undistorted. Both radii must be non-zero, or the matrix cannot be
  // inverted and cairo goes into an error state.
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, rotation);
  cairo_scale(cr, rx, ry);
  if (positive) {
    cairo_arc(cr, 0, 0, 1, a1, a2);
  } else {
    cairo_arc_negative(cr, 0, 0, 1, a1, a2);
  }
  cairo_set_matrix(cr, &saved);
}

// The arc of a path (endpoint form) as cairo draws it (centre form).
void arcTo(cairo_t* cr, double x1, double y1, double rx, double ry, double degrees, bool large, bool sweep, double x2,
           double y2) {
  if (x1 == x2 && y1 == y2) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // With a zero radius SVG asks for a straight line; it also keeps the divisions below away from
  // zero.
  if (rx == 0 || ry == 0) {
    cairo_line_to(cr, x2, y2);
    return;
  }
  const double phi = degrees * M_PI / 180;
  const double c = std::cos(phi), s = std::sin(phi);
  // Half the chord, then turned into the ellipse's own axes, where the centre is easier to find.
  const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const double xp = c * dx + s * dy, yp = -s * dx + c * dy;
  const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // The radii are too small to span the two points, so both grow by the same factor until they
  // just do. From (0, 0) to (10, 0) with radius 2, lambda is 25 / 4 = 6.25, and the radius becomes
  // 2 * 2.5 = 5.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  const double den = rx * rx * yp * yp + ry * ry * xp * xp;
  // After the radii have grown, the exact numerator is 0 and rounding can make it slightly
  // negative, so it is held at 0 before the root.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses pass through both points, and the sign picks one. From (10, 0) to (0, 10) with
  // radius 10, large off and sweep on, the coefficient stays 1, the centre comes out at (0, 0),
  // and the arc runs from angle 0 to 90 degrees.
  if (large == sweep) coef = -coef;
  const double cxp = coef * rx * yp / ry, cyp = -coef * ry * xp / rx;
  const double cx = c * cxp - s * cyp + (x1 + x2) / 2, cy = s * cxp + c * cyp + (y1 + y2) / 2;
  const double t1 = std::atan2((yp - cyp) / ry, (xp - cxp) / rx);
  double dt = std::atan2((-yp - cyp) / ry, (-xp - cxp) / rx) - t1;
  // atan2 gives a difference that may point the wrong way round; a full turn is added or taken off
  // so that its sign agrees with the sweep flag. Sweep means growing angles, clockwise with y
  // pointing down.
  if (!sweep && dt > 0) dt -= 2 * M_PI;
  if (sweep && dt < 0) dt += 2 * M_PI;
  ellipseArc(cr, cx, cy, rx, ry, phi, t1, t1 + dt, sweep);
}

// Runs the path commands one at a time, tracking the current point itself. A command letter stays
// in force until the next one, so "L1 2 3 4" draws two lines. Coordinates are in the glyph's
// units; the matrix set beforehand maps them to pixels.
void pathData(cairo_t* cr, const std::string& d) {
  Numbers in(d);
  char cmd = 0;
  double x = 0, y = 0, startX = 0, startY = 0;
  double ctrlX = 0, ctrlY = 0;  // the last control point, for S and T
  char last = 0;
  while (!in.atEnd()) {
    if (std::isalpha(static_cast<unsigned char>(in.peek()))) {
      cmd = in.take();
    } else if (!cmd) {
      fail("path data does not start with a command: \"" + d + "\"");
    }
    const bool rel = std::islower(static_cast<unsigned char>(cmd));
    // Fixed for the whole command: the control points and the end of a relative curve are measured
    // from where it began, not from one another.
    const double ox = rel ? x : 0, oy = rel ? y : 0;
    switch (std::toupper(static_cast<unsigned char>(cmd))) {
      case 'M': {
        x = ox + in.number();
        y = oy + in.number();
        cairo_move_to(cr, x, y);
        startX = x, startY = y;
        cmd = rel ? 'l' : 'L';  // further pairs are lines
        break;
      }
      case 'L':
        x = ox + in.number();
        y = oy + in.number();
        cairo_line_to(cr, x, y);
        break;
      case 'H':
        x = ox + in.number();
        cairo_line_to(cr, x, y);
        break;
      case 'V':
        y = oy + in.number();
        cairo_line_to(cr, x, y);
        break;
      case 'C': {
        // Declarators are evaluated from left to right, so the numbers are read in order. Reading
        // them inside the argument list of a call would leave the order to the compiler.
        double x1 = ox + in.number(), y1 = oy + in.number();
        double x2 = ox + in.number(), y2 = oy + in.number();
        x = ox + in.number();
        y = oy + in.number();
        cairo_curve_to(cr, x1, y1, x2, y2, x, y);
        ctrlX = x2, ctrlY = y2;
        break;
      }
      case 'S': {
        double x1 = x, y1 = y;
        // Mirrors the previous second control point about the current point, so the curves join
        // smoothly: at (10, 10) with the old control at (8, 6), the new one is (12, 14). After
        // another kind of command the current point itself serves.
        if (last == 'C' || last == 'S') x1 = 2 * x - ctrlX, y1 = 2 * y - ctrlY;
        double x2 = ox + in.number(), y2 = oy + in.number();
        x = ox + in.number();
        y = oy + in.number();
        cairo_curve_to(cr, x1, y1, x2, y2, x, y);
        ctrlX = x2, ctrlY = y2;
        break;
      }
      case 'Q':
      case 'T': {
        double qx = x, qy = y;
        if (std::toupper(static_cast<unsigned char>(cmd)) == 'Q') {
          qx = ox + in.number();
          qy = oy + in.number();
        } else if (last == 'Q' || last == 'T') {
          // A chain of T commands mirrors the control point found for the one before, which is why
          // the mirrored point is stored below as well. Without a quadratic curve before it, T
          // gives a straight line.
          qx = 2 * x - ctrlX, qy = 2 * y - ctrlY;
        }
        double ex = ox + in.number(), ey = oy + in.number();
        // The quadratic curve as the cubic cairo draws.
        cairo_curve_to(cr, x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y), ex + 2.0 / 3 * (qx - ex),
                       ey + 2.0 / 3 * (qy - ey), ex, ey);
        x = ex, y = ey;
        ctrlX = qx, ctrlY = qy;
        break;
      }
      case 'A': {
        double rx = in.number(), ry = in.number(), rotation = in.number();
        bool large = in.flag(), sweep = in.flag();
        double ex = ox + in.number(), ey = oy + in.number();
        arcTo(cr, x, y, rx, ry, rotation, large, sweep, ex, ey);
        x = ex, y = ey;
        break;
      }
      case 'Z':
        cairo_close_path(cr);
        // A relative command after Z starts from here: "M2 2h4v4zm1 1" moves to (3, 3).
        x = startX, y = startY;
        break;
      default:
        fail(std::string("unknown path command '") + cmd + "'");
    }
    last = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    // Z takes no numbers, so without this check the loop would close the path again and again
    // without moving on in the text.
    if (last == 'Z' && !in.atEnd() && !std::isalpha(static_cast<unsigned char>(in.peek())))
      fail("numbers after a closing Z: \"" + d + "\"");
  }
}

// The fallback is for an absent attribute; one that is present but not a number throws.
double attr(const Element& e, const char* key, double fallback = 0) {
  auto it = e.attrs.find(key);
  return it == e.attrs.end() ? fallback : number(it->second);
}

// The element's outline as the current path; false for a container.
bool outline(cairo_t* cr, const Element& e) {
  cairo_new_path(cr);
  if (e.tag == "path") {
    auto it = e.attrs.find("d");
    if (it != e.attrs.end()) pathData(cr, it->second);
  } else if (e.tag == "circle") {
    double r = attr(e, "r");
    if (r > 0) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, attr(e, "cx"), attr(e, "cy"), r, 0, 2 * M_PI);
      cairo_close_path(cr);
    }
  } else if (e.tag == "ellipse") {
    double rx = attr(e, "rx"), ry = attr(e, "ry");
    if (rx > 0 && ry > 0) {
      cairo_new_sub_path(cr);
      ellipseArc(cr, attr(e, "cx"), attr(e, "cy"), rx, ry, 0, 0, 2 * M_PI, true);
      cairo_close_path(cr);
    }
  } else if (e.tag == "rect") {
    double x = attr(e, "x"), y = attr(e, "y"), w = attr(e, "width"), h = attr(e, "height");
    // An empty rectangle draws nothing but is still a shape, so the answer is true.
    if (w <= 0 || h <= 0) return true;
    bool hasRx = e.attrs.count("rx"), hasRy = e.attrs.count("ry");
    // A radius given for one axis serves for both, and each is then limited to half its side: 10
    // by 4 with rx 3 gets rx 3 and ry 2.
    double rx = hasRx ? attr(e, "rx") : hasRy ? attr(e, "ry") : 0;
    double ry = hasRy ? attr(e, "ry") : rx;
    rx = std::clamp(rx, 0.0, w / 2);
    ry = std::clamp(ry, 0.0, h / 2);
    if (rx == 0 || ry == 0) {
      cairo_rectangle(cr, x, y, w, h);
    } else {
      cairo_new_sub_path(cr);
      // Goes clockwise from the top left, an edge and then a corner; each quarter arc begins where
      // the line before it ended.
      cairo_move_to(cr, x + rx, y);
      cairo_line_to(cr, x + w - rx, y);
      ellipseArc(cr, x + w - rx, y + ry, rx, ry, 0, -M_PI / 2, 0, true);
      cairo_line_to(cr, x + w, y + h - ry);
      ellipseArc(cr, x + w - rx, y + h - ry, rx, ry, 0, 0, M_PI / 2, true);
      cairo_line_to(cr, x + rx, y + h);
      ellipseArc(cr, x + rx, y + h - ry, rx, ry, 0, M_PI / 2, M_PI, true);
      cairo_line_to(cr, x, y + ry);
      ellipseArc(cr, x + rx, y + ry, rx, ry, 0, M_PI, 3 * M_PI / 2, true);
      cairo_close_path(cr);
    }
  } else {
    return false;
  }
  return true;
}

class Renderer {
 public:
  // Fits the viewBox into the square with one scale for both axes and centres what is left over. A
  // box of "0 0 24 12" at 48 pixels gets scale min(2, 4) = 2 and a y offset of (48 - 24) / 2 = 12.
  // The box's own origin is taken off too: "0 -960 960 960" gets scale 0.05 and a y offset of 48.
  // The root must outlive the renderer, which keeps pointers into it.
  Renderer(const Element& root, int px) : px_(px) {
    collectMasks(root);
    double vx = 0, vy = 0, vw = 24, vh = 24;
    if (auto it = root.attrs.find("viewBox"); it != root.attrs.end()) {
      Numbers n(it->second);
      vx = n.number(), vy = n.number(), vw = n.number(), vh = n.number();
    } else {
      vw = attr(root, "width", 24), vh = attr(root, "height", 24);
    }
    if (vw <= 0 || vh <= 0) fail("empty viewBox");
    scale_ = std::min(px / vw, px / vh);
    offsetX_ = (px - vw * scale_) / 2 - vx * scale_;
    offsetY_ = (px - vh * scale_) / 2 - vy * scale_;
    root_ = &root;
  }

  Cairo::RefPtr<Cairo::ImageSurface> render() {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, px_, px_);
    auto* cr = cairo_create(surface->cobj());
    // Attributes on the svg element itself, such as a fill of "none", reach the shapes through
    // this style.
    draw(cr, *root_, styled(*root_, Style{}));
    cairo_destroy(cr);
    surface->flush();
    return surface;
  }

 private:
  // Runs before drawing because an element may refer to a mask that comes later in the text. It
  // looks inside groups and defs as well; of two masks with the same id the later one counts.
  void collectMasks(const Element& e) {
    for (const auto& c : e.children) {
      if (c.tag == "mask") {
        auto it = c.attrs.find("id");
        if (it != c.attrs.end()) masks_[it->second] = &c;
      } else {
        collectMasks(c);
      }
    }
  }

  // Starts from the identity, so calls do not add up, whatever matrix was left behind.
  void place(cairo_t* cr) {
    cairo_identity_matrix(cr);
    cairo_translate(cr, offsetX_, offsetY_);
    cairo_scale(cr, scale_, scale_);
  }

  // Draws the children of an element, not the element itself, in document order, so later ones
  // cover earlier ones.
  void draw(cairo_t* target, const Element& e, const Style& inherited) {
    for (const auto& c : e.children) {
      if (c.tag == "mask" || c.tag == "title" || c.tag == "desc" || c.tag == "defs") continue;
      if (c.tag != "g" && c.tag != "path" && c.tag != "circle" && c.tag != "ellipse" && c.tag != "rect")
        fail("unknown element <" + c.tag + ">");
      Style s = styled(c, inherited);
      const bool masked = !s.mask.empty();
      // A group is needed so that fill and stroke are blended first and faded once. Faded
      // separately at 0.5, they would show through each other where they overlap.
      const bool group = masked || s.opacity < 1;
      if (group) cairo_push_group(target);
      if (c.tag == "g") {
        draw(target, c, s);
      } else {
        shape(target, c, s);
      }
      if (!group) continue;
      cairo_pop_group_to_source(target);
      // Cairo fixed the source's position when it was set, so it stays put; the reset makes one
      // mask pixel fall on one target pixel.
      cairo_identity_matrix(target);
      if (masked) {
        auto m = maskSurface(s.mask);
        if (s.opacity < 1) {
          // Masking has no opacity of its own, so the masked result goes into a second group that
          // is then painted faded.
          cairo_push_group(target);
          cairo_mask_surface(target, m->cobj(), 0, 0);
          cairo_pop_group_to_source(target);
          cairo_paint_with_alpha(target, s.opacity);
        } else {
          cairo_mask_surface(target, m->cobj(), 0, 0);
        }
      } else {
        cairo_paint_with_alpha(target, s.opacity);
      }
    }
  }

  void shape(cairo_t* cr, const Element& e, const Style& s) {
    place(cr);
    outline(cr, e);
    cairo_set_fill_rule(cr, s.fillRule);
    if (!s.fill.none) {
      cairo_set_source_rgba(cr, s.fill.r, s.fill.g, s.fill.b, s.fillOpacity);
      // Keeps the path for the stroke, which goes on top of the fill.
      cairo_fill_preserve(cr);
    }
    if (!s.stroke.none && s.strokeWidth > 0) {
      cairo_set_source_rgba(cr, s.stroke.r, s.stroke.g, s.stroke.b, s.strokeOpacity);
      // The width is in the glyph's units and grows with the matrix from place(): 2 at scale 2 is
      // 4 pixels.
      cairo_set_line_width(cr, s.strokeWidth);
      cairo_set_line_cap(cr, s.cap);
      cairo_set_line_join(cr, s.join);
      cairo_set_miter_limit(cr, s.miterLimit);
      cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
  }

  // A luminance mask: white keeps, black removes (the glyph's whole square;
  // the glyphs' masks always cover their shape).
  Cairo::RefPtr<Cairo::ImageSurface> maskSurface(const std::string& id) {
    auto it = masks_.find(id);
    if (it == masks_.end()) fail("no mask \"" + id + "\"");
    auto content = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, px_, px_);
    auto cr = cairo_create(content->cobj());
    // Uses the same drawing code at the same size as the target, starting from the default style,
    // so mask and glyph line up pixel for pixel.
    draw(cr, *it->second, styled(*it->second, Style{}));
    cairo_destroy(cr);
    content->flush();
    auto alpha = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px_, px_);
    alpha->flush();
    const unsigned char* src = content->get_data();
    unsigned char* dst = alpha->get_data();
    for (int y = 0; y < px_; ++y) {
      // ARGB32 pixels are 32-bit words in the machine's byte order, with alpha in the top byte, so
      // they are read as words and not as bytes.
      const auto* row = reinterpret_cast<const std::uint32_t*>(src + y * content->get_stride());
      for (int x = 0; x < px_; ++x) {
        const std::uint32_t p = row[x];  // premultiplied: the luminance is already times alpha
        // The weights add up to 1. White at half alpha is stored as 128 in each channel and gives
        // 128.
        const double lum = 0.2125 * ((p >> 16) & 0xff) + 0.7154 * ((p >> 8) & 0xff) + 0.0721 * (p & 0xff);
        // Rows are stepped by the stride, which cairo pads: an A8 row 22 pixels wide takes 24
        // bytes.
        dst[y * alpha->get_stride() + x] = static_cast<unsigned char>(std::clamp(std::lround(lum), 0L, 255L));
      }
    }
    // Tells cairo that the pixels were written directly, so that it does not use older cached
    // contents.
    alpha->mark_dirty();
    return alpha;
  }

  int px_;
  // A point's pixel position is its coordinate times the scale, plus the offset.
  double scale_ = 1, offsetX_ = 0, offsetY_ = 0;
  const Element* root_ = nullptr;
  std::map<std::string, const Element*> masks_;
};

}  // namespace

// `px` is the side in device pixels and must be positive. The result is a complete image or an
// exception, not a partly drawn glyph.
Cairo::RefPtr<Cairo::ImageSurface> renderIconSvg(std::string_view svg, int px) {
  if (px <= 0) fail("size " + std::to_string(px));
  Element root = Markup(svg).document();
  return Renderer(root, px).render();
}

}  // namespace kovra
