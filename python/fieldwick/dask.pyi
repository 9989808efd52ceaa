import os
from typing import Any, Mapping, Optional, Sequence, Union

import dask.dataframe

def read_csv(path: Union[str, "os.PathLike[str]"], blocksize: Union[str, int] = "64MB",
             header: bool = True, dtype: Union[None, Any, Mapping[Any, Any]] = None,
             names: Optional[Sequence[Any]] = None, delimiter: Union[str, bytes] = ",",
             quote: Union[str, bytes] = '"', strict: bool = True, trim: bool = False,
             keep_bom: bool = False) -> dask.dataframe.DataFrame: ...
