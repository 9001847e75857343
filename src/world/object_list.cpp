// The intrusive lists of bodies and joints a world keeps: newest first, unlinked in O(1) through `tome`.

#include "core/report.h"

#include "world/records.h"

void addObjectToList(dObject *obj, dObject **first) {
  obj->next = *first;
  obj->tome = first;
  if (*first) (*first)->tome = &obj->next;
  *first = obj;
}

void removeObjectFromList(dObject *obj) {
  if (obj->next) obj->next->tome = obj->tome;
  *(obj->tome) = obj->next;
  obj->tome = nullptr;
  obj->next = nullptr;
}
