// The contact hash of the trimesh-trimesh collider: keys of 1e-4 grid cells, buckets of four, and the
// insertion, removal and re-pointing of the keys of contacts in a caller's array.
#include "core/report.h"

#include <cmath>
#include <cstring>

#include <kyn/kynmath.h>

#include "trimesh/contact_hash.h"

namespace kyn::trimesh {

void ClearContactSet(CONTACT_KEY_HASH_TABLE &table) {
  for (int b = 0; b < CONTACTS_HASHSIZE; ++b) table.m_storage[b].m_keycount = 0;
}

// The key of a 1e-4 grid cell: floor(c * 10000) of x, y and z mixed byte by byte.
void UpdateContactKey(CONTACT_KEY &key, dContactGeom *contact) {
  key.m_contact = contact;
  std::uint32_t hash = 0;
  for (int i = 0; i < 3; ++i) {
    const float cell = std::floor(contact->pos[i] * REAL(10000.0));
    std::uint32_t bits;
    std::memcpy(&bits, &cell, sizeof bits);
    for (int b = 3; b >= 0; --b) {
      const std::uint32_t byte = (bits >> (8 * b)) & 0xFF;
      hash = ((hash << 4) + byte) ^ (hash >> 28);
    }
    if (i < 2) hash = (hash << 11) | (hash >> 21);
  }
  key.m_key = hash;
}

static dContactGeom *AddContactToNode(const CONTACT_KEY *contactkey, CONTACT_KEY_HASH_NODE *node) {
  for (int i = 0; i < node->m_keycount; ++i) {
    if (node->m_keyarray[i].m_key != contactkey->m_key) continue;
    const dContactGeom *stored = node->m_keyarray[i].m_contact;
    if (dCalcPointsDistance3(stored->pos, contactkey->m_contact->pos) < REAL(1.732068e-4))
      return node->m_keyarray[i].m_contact;
  }
  if (node->m_keycount == MAXCONTACT_X_NODE) {
    dUWARN("Trimesh-trimesh contach hash table bucket overflow - close contacts might not be culled in %s() File %s Line %d");
    return contactkey->m_contact;
  }
  node->m_keyarray[node->m_keycount++] = *contactkey;
  return contactkey->m_contact;
}

// The key just inserted is the node's last, unless the node was full and it was never stored.
static void RemoveNewContactFromNode(const CONTACT_KEY *contactkey, CONTACT_KEY_HASH_NODE *node) {
  dIASSERT(node->m_keycount > 0);
  if (node->m_keyarray[node->m_keycount - 1].m_contact == contactkey->m_contact) {
    --node->m_keycount;
  } else {
    dIASSERT(node->m_keycount == MAXCONTACT_X_NODE);
  }
}

// A contact that was never stored (its bucket was full) has no entry: nothing to remove.
static void RemoveArbitraryContactFromNode(const CONTACT_KEY *contactkey, CONTACT_KEY_HASH_NODE *node) {
  for (int i = 0; i < node->m_keycount; ++i) {
    if (node->m_keyarray[i].m_contact != contactkey->m_contact) continue;
    node->m_keyarray[i] = node->m_keyarray[node->m_keycount - 1];
    --node->m_keycount;
    return;
  }
}

static void UpdateArbitraryContactInNode(const CONTACT_KEY *contactkey, CONTACT_KEY_HASH_NODE *node,
                                  dContactGeom *pwithcontact) {
  for (int i = 0; i < node->m_keycount; ++i) {
    if (node->m_keyarray[i].m_contact != contactkey->m_contact) continue;
    node->m_keyarray[i].m_contact = pwithcontact;
    return;
  }
}

dContactGeom *InsertContactInSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key) {
  return AddContactToNode(&key, &table[key.m_key]);
}
void RemoveNewContactFromSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key) {
  RemoveNewContactFromNode(&key, &table[key.m_key]);
}
void RemoveArbitraryContactFromSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key) {
  RemoveArbitraryContactFromNode(&key, &table[key.m_key]);
}
void UpdateArbitraryContactInSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key, dContactGeom *pwithcontact) {
  UpdateArbitraryContactInNode(&key, &table[key.m_key], pwithcontact);
}

}  // namespace kyn::trimesh
