"use strict";
/*@js*/
