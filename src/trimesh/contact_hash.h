// The contact hash of the trimesh-trimesh collider: contacts of the caller's array filed by the 1e-4 grid
// cell of their position, so that a new point finds a contact at the same place with at most four distance
// tests.
#ifndef KYN_SRC_TRIMESH_CONTACT_HASH_H
#define KYN_SRC_TRIMESH_CONTACT_HASH_H

#include <cstdint>

#include <kyn/collision.h>

namespace kyn::trimesh {

// Contact hash of the trimesh-trimesh collider: 256 buckets of up to 4 contacts keyed by a position grid.
enum { MAXCONTACT_X_NODE = 4, CONTACTS_HASHSIZE = 256 };

struct CONTACT_KEY {
  dContactGeom *m_contact;
  std::uint32_t m_key;
};

struct CONTACT_KEY_HASH_NODE {
  CONTACT_KEY m_keyarray[MAXCONTACT_X_NODE];
  int m_keycount;
};

struct CONTACT_KEY_HASH_TABLE {
  CONTACT_KEY_HASH_NODE m_storage[CONTACTS_HASHSIZE];
  CONTACT_KEY_HASH_NODE &operator[](std::uint32_t key) {
    const std::uint32_t b = (key ^ (key >> 8) ^ (key >> 16) ^ (key >> 24)) & 0xFF;
    return m_storage[b];
  }
};

void ClearContactSet(CONTACT_KEY_HASH_TABLE &table);
// key = the contact and the hash of its position's grid cell.
void UpdateContactKey(CONTACT_KEY &key, dContactGeom *contact);
// The stored contact within 1.732068e-4 of the key's (a duplicate), or the key's own contact once it is
// stored; a full bucket reports a warning and stores nothing.
dContactGeom *InsertContactInSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key);
// Undoes the insertion just made (nothing when the bucket was full).
void RemoveNewContactFromSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key);
// Removes the key of the key's contact wherever it is in its bucket; a contact never stored leaves the set
// unchanged.
void RemoveArbitraryContactFromSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key);
// Makes the key of the key's contact refer to pwithcontact; a contact never stored leaves the set unchanged.
void UpdateArbitraryContactInSet(CONTACT_KEY_HASH_TABLE &table, const CONTACT_KEY &key, dContactGeom *pwithcontact);

}  // namespace kyn::trimesh

#endif
