#pragma once
#include <string>
#include <utility>
#include <variant>

namespace soriel {

// A failure is a value carrying the text meant for the user (or the platform's text).
struct Erreur {
  std::string texte;
};

// The value of an operation or its error text.
template <class T>
class Resultat {
 public:
  Resultat(T valeur) : v_(std::in_place_index<0>, std::move(valeur)) {}
  Resultat(Erreur erreur) : v_(std::in_place_index<1>, std::move(erreur)) {}

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  T& valeur() & { return std::get<0>(v_); }
  const T& valeur() const& { return std::get<0>(v_); }
  T&& valeur() && { return std::get<0>(std::move(v_)); }
  const std::string& erreur() const { return std::get<1>(v_).texte; }
  T* operator->() { return &valeur(); }
  const T* operator->() const { return &valeur(); }
  T& operator*() & { return valeur(); }
  const T& operator*() const& { return valeur(); }

 private:
  std::variant<T, Erreur> v_;
};

}  // namespace soriel
