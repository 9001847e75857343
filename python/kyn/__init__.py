"""KYN rigid-body dynamics with collision detection.

A world owns its bodies and the joints made without a group; a joint group owns its joints; a space owns
the geoms put in it. An object lives as long as its owner (or, without one, as long as Python holds it), and
``destroy()`` releases it at once. Using a destroyed object raises ``kyn.ReleasedError``; a use the library
refuses raises ``kyn.Error`` with the library's own text, and the library's warnings arrive as
``kyn.KynWarning`` through the ``warnings`` module.
"""

from ._kyn import *  # noqa: F401,F403
from ._kyn import (  # noqa: F401
    Error,
    InternalError,
    KynWarning,
    ReleasedError,
    memory_in_use,
)

__all__ = [name for name in dir() if not name.startswith("_")]
__version__ = "0.1.0"

# The classes present themselves as members of this package.
for _name in __all__:
    _obj = globals()[_name]
    if isinstance(_obj, type) and getattr(_obj, "__module__", "") == "kyn._kyn":
        try:
            _obj.__module__ = "kyn"
        except (AttributeError, TypeError):
            pass
del _name, _obj
