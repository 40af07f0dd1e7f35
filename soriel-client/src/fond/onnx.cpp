/*
 * Decodes a serialised ONNX model into plain structures by walking its protocol-buffer fields.
 * lire_onnx first finds the graph, then hands its nodes, tensors and value descriptions to one
 * function per message, each reading through a Lecteur limited to that message's bytes. Fields
 * that are not needed are skipped by wire type, which keeps the cursor on the next key. The
 * readers borrow the caller's bytes while parsing, whereas the returned model owns copies, so the
 * input may be released afterwards.
 */
#include "fond/onnx.hpp"

#include <cstring>
#include <stdexcept>

namespace soriel::fond {
namespace {

// A cursor over protocol-buffer bytes: the few wire types ONNX uses, every read bounds-checked.
class Lecteur {
 public:
  explicit Lecteur(std::span<const std::uint8_t> octets) : octets_(octets) {}

  bool fini() const { return pos_ >= octets_.size(); }

  // Seven bits per byte, lowest group first, with the high bit set while more follow: 0x85 0x02
  // gives 5 + (2 << 7) = 261. The shift stops at 63, so a tenth byte that still announces another
  // is an error.
  std::uint64_t varint() {
    std::uint64_t valeur = 0;
    for (int decalage = 0; decalage < 64; decalage += 7) {
      if (fini()) throw std::runtime_error("modèle ONNX tronqué");
      const std::uint8_t octet = octets_[pos_++];
      valeur |= static_cast<std::uint64_t>(octet & 0x7f) << decalage;
      if (!(octet & 0x80)) return valeur;
    }
    throw std::runtime_error("modèle ONNX illisible : entier trop long");
  }

  std::span<const std::uint8_t> bloc(std::size_t taille) {
    // Compared with what remains rather than by adding to pos_, because a huge length read from
    // the file could wrap the sum. pos_ never passes the end, so the subtraction cannot wrap.
    if (taille > octets_.size() - pos_) throw std::runtime_error("modèle ONNX tronqué");
    auto morceau = octets_.subspan(pos_, taille);
    pos_ += taille;
    return morceau;
  }

  std::span<const std::uint8_t> delimite() { return bloc(varint()); }

  // The next field's number and wire type.
  std::pair<std::uint32_t, int> cle() {
    // The low three bits are the wire type and the rest the field number: 0x3A is 58, hence field
    // 7, type 2.
    const std::uint64_t c = varint();
    return {static_cast<std::uint32_t>(c >> 3), static_cast<int>(c & 7)};
  }

  // The value must be consumed even when unwanted, or its bytes would be read as the next key. A
  // type without a case here has no known length, so reading stops.
  void sauter(int type) {
    switch (type) {
      case 0: varint(); break;
      case 1: bloc(8); break;
      case 2: delimite(); break;
      case 5: bloc(4); break;
      default: throw std::runtime_error("modèle ONNX illisible : type de champ " + std::to_string(type));
    }
  }

  float flottant32() {
    float f;
    // Copied bytewise because the value may sit at any offset, not necessarily one aligned for a
    // float.
    std::memcpy(&f, bloc(4).data(), 4);
    return f;
  }

 private:
  std::span<const std::uint8_t> octets_;
  std::size_t pos_ = 0;
};

std::string texte(std::span<const std::uint8_t> o) { return {reinterpret_cast<const char*>(o.data()), o.size()}; }

// Repeated scalars come packed (one length-delimited field) or one by one.
void entiers(Lecteur& l, int type, std::vector<std::int64_t>& sortie) {
  // Both forms append, so a list split over several fields is gathered in order.
  if (type == 0) {
    sortie.push_back(static_cast<std::int64_t>(l.varint()));
    return;
  }
  Lecteur paquet(l.delimite());
  while (!paquet.fini()) sortie.push_back(static_cast<std::int64_t>(paquet.varint()));
}

void flottants(Lecteur& l, int type, std::vector<float>& sortie) {
  if (type == 5) {
    sortie.push_back(l.flottant32());
    return;
  }
  Lecteur paquet(l.delimite());
  while (!paquet.fini()) sortie.push_back(paquet.flottant32());
}

std::pair<std::string, TenseurOnnx> tenseur(std::span<const std::uint8_t> octets) {
  Lecteur l(octets);
  std::string nom;
  TenseurOnnx t;
  std::span<const std::uint8_t> brut;
  bool a_brut = false;
  while (!l.fini()) {
    auto [champ, type] = l.cle();
    if (champ == 1) entiers(l, type, t.forme);
    else if (champ == 2 && type == 0) t.type = static_cast<int>(l.varint());
    else if (champ == 4 && type != 0) flottants(l, type, t.flottants);
    else if (champ == 7) entiers(l, type, t.entiers);
    else if (champ == 8 && type == 2) nom = texte(l.delimite());
    else if (champ == 9 && type == 2) brut = l.delimite(), a_brut = true;
    else l.sauter(type);
  }
  // Product of the dimensions: {2, 3} expects 6 values, and an empty shape expects 1, a scalar.
  std::size_t nombre = 1;
  for (auto d : t.forme) {
    if (d < 0 || d > (1 << 28)) throw std::runtime_error("modèle ONNX illisible : tenseur " + nom);
    nombre *= static_cast<std::size_t>(d);
  }
  // Handled after the loop because the type and the shape may follow the raw bytes in the message.
  // The byte count must match exactly: 6 floats need 24 bytes.
  if (a_brut) {
    // Raw data is little-endian, as is every processor this program is built for.
    if (t.type == ONNX_FLOAT && brut.size() == nombre * 4) {
      t.flottants.resize(nombre);
      std::memcpy(t.flottants.data(), brut.data(), brut.size());
    } else if (t.type == ONNX_INT64 && brut.size() == nombre * 8) {
      t.entiers.resize(nombre);
      std::memcpy(t.entiers.data(), brut.data(), brut.size());
    } else if (t.type == ONNX_FLOAT || t.type == ONNX_INT64) {
      throw std::runtime_error("modèle ONNX illisible : taille du tenseur " + nom);
    }
  }
  // Also covers values that came in the typed fields instead of raw data. Other element types are
  // kept without this check.
  const std::size_t lus = t.type == ONNX_FLOAT ? t.flottants.size() : t.entiers.size();
  if ((t.type == ONNX_FLOAT || t.type == ONNX_INT64) && lus != nombre)
    throw std::runtime_error("modèle ONNX illisible : taille du tenseur " + nom);
  return {nom, std::move(t)};
}

std::pair<std::string, AttributOnnx> attribut(std::span<const std::uint8_t> octets) {
  Lecteur l(octets);
  std::string nom;
  AttributOnnx a;
  // The value's kind is not recorded: whichever fields are present are filled in and the others
  // keep their defaults, so the reader of an attribute must know which one to look at.
  while (!l.fini()) {
    auto [champ, type] = l.cle();
    if (champ == 1 && type == 2) nom = texte(l.delimite());
    else if (champ == 2 && type == 5) a.flottant = l.flottant32();
    else if (champ == 3 && type == 0) a.entier = static_cast<std::int64_t>(l.varint());
    else if (champ == 4 && type == 2) a.texte = texte(l.delimite());
    else if (champ == 7) flottants(l, type, a.flottants);
    else if (champ == 8) entiers(l, type, a.entiers);
    else l.sauter(type);
  }
  return {nom, std::move(a)};
}

NoeudOnnx noeud(std::span<const std::uint8_t> octets) {
  Lecteur l(octets);
  NoeudOnnx n;
  // Input and output names are appended as met, so their positions are those of the file. For a
  // repeated attribute name, insert keeps the first.
  while (!l.fini()) {
    auto [champ, type] = l.cle();
    if (champ == 1 && type == 2) n.entrees.push_back(texte(l.delimite()));
    else if (champ == 2 && type == 2) n.sorties.push_back(texte(l.delimite()));
    else if (champ == 4 && type == 2) n.type = texte(l.delimite());
    else if (champ == 5 && type == 2) n.attributs.insert(attribut(l.delimite()));
    else if (champ == 7 && type == 2) n.domaine = texte(l.delimite());
    else l.sauter(type);
  }
  return n;
}

// ValueInfoProto → TypeProto → TypeProto.Tensor → TensorShapeProto → Dimension.
ValeurOnnx valeur(std::span<const std::uint8_t> octets) {
  Lecteur l(octets);
  ValeurOnnx v;
  while (!l.fini()) {
    auto [champ, type] = l.cle();
    if (champ == 1 && type == 2) {
      v.nom = texte(l.delimite());
    } else if (champ == 2 && type == 2) {
      Lecteur type_proto(l.delimite());
      while (!type_proto.fini()) {
        auto [c1, t1] = type_proto.cle();
        // Of the possible kinds of type, the tensor alone is read; a value of another kind keeps
        // type 0 and an empty shape.
        if (c1 != 1 || t1 != 2) {
          type_proto.sauter(t1);
          continue;
        }
        Lecteur tenseur_proto(type_proto.delimite());
        while (!tenseur_proto.fini()) {
          auto [c2, t2] = tenseur_proto.cle();
          if (c2 == 1 && t2 == 0) {
            v.type = static_cast<int>(tenseur_proto.varint());
          } else if (c2 == 2 && t2 == 2) {
            Lecteur forme(tenseur_proto.delimite());
            while (!forme.fini()) {
              auto [c3, t3] = forme.cle();
              if (c3 != 1 || t3 != 2) {
                forme.sauter(t3);
                continue;
              }
              Lecteur dimension(forme.delimite());
              // Stays -1 when the dimension carries a name or nothing at all. It is pushed
              // regardless, so the rank is right: a named batch size followed by 3 and 256 gives
              // {-1, 3, 256}.
              std::int64_t taille = -1;
              while (!dimension.fini()) {
                auto [c4, t4] = dimension.cle();
                if (c4 == 1 && t4 == 0) taille = static_cast<std::int64_t>(dimension.varint());
                else dimension.sauter(t4);
              }
              v.forme.push_back(taille);
            }
          } else {
            tenseur_proto.sauter(t2);
          }
        }
      }
    } else {
      l.sauter(type);
    }
  }
  return v;
}

}  // namespace

ModeleOnnx lire_onnx(std::span<const std::uint8_t> octets) {
  Lecteur modele(octets);
  std::span<const std::uint8_t> graphe;
  bool a_graphe = false;
  while (!modele.fini()) {
    auto [champ, type] = modele.cle();
    // Only the place of the graph is noted here; it is parsed once the outer message has been
    // walked to its end. If the field were repeated, the last would count.
    if (champ == 7 && type == 2) graphe = modele.delimite(), a_graphe = true;
    else modele.sauter(type);
  }
  if (!a_graphe) throw std::runtime_error("modèle ONNX sans graphe");

  ModeleOnnx m;
  std::vector<ValeurOnnx> entrees;
  Lecteur l(graphe);
  while (!l.fini()) {
    auto [champ, type] = l.cle();
    if (champ == 1 && type == 2) m.noeuds.push_back(noeud(l.delimite()));
    else if (champ == 5 && type == 2) m.constantes.insert(tenseur(l.delimite()));
    else if (champ == 11 && type == 2) entrees.push_back(valeur(l.delimite()));
    else if (champ == 12 && type == 2) m.sorties.push_back(valeur(l.delimite()));
    else l.sauter(type);
  }
  // Waits for the whole graph, since constants may come after the inputs in the file. With inputs
  // "image" and "poids" and a constant "poids", only "image" is kept.
  for (auto& e : entrees)
    if (!m.constantes.contains(e.nom)) m.entrees.push_back(std::move(e));
  if (m.noeuds.empty()) throw std::runtime_error("modèle ONNX sans opération");
  return m;
}

}  // namespace soriel::fond
