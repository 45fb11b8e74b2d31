#include "ui/screens/tariff.h"

namespace kovra {

int Tariff::price(const std::string& kind) { return kind == kPlus ? 7 : 5; }

std::string Tariff::name(const std::string& kind) { return kind == kPlus ? "Plus" : "Базовый"; }

}  // namespace kovra
