// Whether the sign-in state has settled (the token storage has answered), as
// the root component decides it; setup waits for it before asking the service.
import { createContext, useContext } from "react";

export const SignInSettledContext = createContext(false);

export function useSignInSettled(): boolean {
  return useContext(SignInSettledContext);
}
