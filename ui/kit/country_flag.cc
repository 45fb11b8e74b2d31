#include "ui/kit/country_flag.h"

#include <cmath>

#include "ui/kit/flag_table.h"

namespace kovra {

CountryFlag::CountryFlag(std::string code) : FixedSquare(kSize), code_(std::move(code)) {
  if (auto acc = get_accessible()) {
    acc->set_role(Atk::ROLE_IMAGE);
    acc->set_name(code_);
  }
}

void CountryFlag::setCode(const std::string& code) {
  if (code == code_) return;
  code_ = code;
  if (auto acc = get_accessible()) acc->set_name(code_);
  queue_draw();
}

bool CountryFlag::has(const std::string& code) { return flags::table().count(code) > 0; }

bool CountryFlag::paint(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& code, double x, double y,
                        double diameter) {
  const auto& t = flags::table();
  auto it = t.find(code);
  if (it == t.end()) return false;
  const double H = kSize;
  const double W = it->second.ratio * H;
  cr->save();
  cr->translate(x, y);
  cr->scale(diameter / kSize, diameter / kSize);
  cr->begin_new_path();
  cr->arc(H / 2, H / 2, H / 2, 0, 2 * M_PI);
  cr->clip();
  cr->save();
  // The flag's centre on the circle's centre: wide flags lose equal parts
  // on the left and the right.
  cr->translate(-(W - H) / 2, 0);
  it->second.paint(cr, W, H);
  cr->restore();
  cr->reset_clip();
  // The edge lies inside the circle so the control keeps its bounds.
  cr->set_source_rgba(0x7F / 255.0, 0x7F / 255.0, 0x7F / 255.0, 0x73 / 255.0);
  cr->set_line_width(0.5);
  cr->begin_new_path();
  cr->arc(H / 2, H / 2, H / 2 - 0.25, 0, 2 * M_PI);
  cr->stroke();
  cr->restore();
  return true;
}

bool CountryFlag::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paint(cr, code_, (get_allocated_width() - kSize) / 2.0, (get_allocated_height() - kSize) / 2.0);
  return false;
}

}  // namespace kovra
