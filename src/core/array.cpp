// Growth of dArray: storage doubled until it holds the requested size, the old elements copied bytewise.

#include "core/report.h"

#include "core/array.h"

void dArrayBase::_setSize(int newsize, int sizeofT) {
  if (newsize < 0) return;
  if (newsize > _anum) {
    if (isLocal()) dDebug(0, "setSize() out of space in LOCAL array");
    int newanum = 1;
    while (newanum < newsize) newanum <<= 1;
    const std::size_t oldBytes = std::size_t(_anum) * std::size_t(sizeofT);
    const std::size_t newBytes = std::size_t(newanum) * std::size_t(sizeofT);
    _data = _data ? dRealloc(_data, oldBytes, newBytes) : dAlloc(newBytes);
    _anum = newanum;
  }
  _size = newsize;
}

void dArrayBase::_freeAll(int sizeofT) {
  if (_data && !isLocal()) dFree(_data, std::size_t(_anum) * std::size_t(sizeofT));
}
